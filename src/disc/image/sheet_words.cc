#include "disc/image/sheet_words.h"

#include <algorithm>
#include <cctype>
#include <vector>

std::string Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

bool SplitWords(std::string_view line, std::vector<std::string>* words) {
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) break;
    std::string word;
    if (line[at] == '"') {
      const size_t end = line.find('"', at + 1);
      if (end == std::string_view::npos) return false;
      word = std::string(line.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      while (at < line.size() && line[at] != ' ' && line[at] != '\t') word += line[at++];
    }
    words->push_back(word);
  }
  return true;
}

bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  size_t at = 0;
  const bool negative = text[0] == '-';
  if (negative) ++at;
  if (at == text.size()) return false;
  int64_t n = 0;
  for (; at < text.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    n = n * 10 + (text[at] - '0');
  }
  if (negative) n = -n;
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

std::string BaseFileName(const std::string& name) {
  const size_t cut = name.find_last_of("/\\:");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  if (base == "." || base == "..") return {};
  for (char c : base)
    if (static_cast<unsigned char>(c) < 0x20) return {};
  return base;
}

std::string SheetFileName(const std::string& name, bool* leaves) {
  *leaves = false;
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
    return BaseFileName(name);
  // Folders under the sheet's, a few deep.
  constexpr size_t kMaxDepth = 8;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= name.size()) {
    const size_t cut = std::min(name.find_first_of("/\\", at), name.size());
    const std::string part = name.substr(at, cut - at);
    at = cut + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) {
        *leaves = true;
        return {};
      }
      parts.pop_back();
      continue;
    }
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20) return {};
    parts.push_back(part);
    if (parts.size() > kMaxDepth) return {};
  }
  // A name that ends in a folder names no file.
  const char last = name.back();
  if (parts.empty() || last == '/' || last == '\\') return {};
  std::string path = parts.front();
  for (size_t p = 1; p < parts.size(); ++p) path += "/" + parts[p];
  return path;
}
