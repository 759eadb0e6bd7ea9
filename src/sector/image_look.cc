#include "sector/image_look.h"

#include <cctype>
#include <cstring>

#include "io/file_system.h"
#include "sector/edc_ecc.h"

namespace {

// The next line of `text`, taken off it, without the blanks it starts with.
std::string_view TakeLine(std::string_view* text) {
  const size_t end = text->find('\n');
  std::string_view line = text->substr(0, end);
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
    line.remove_prefix(1);
  return line;
}

}  // namespace

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

bool IsCueInfoKeyword(std::string_view keyword) {
  for (const char* info :
       {"REM", "CATALOG", "CDTEXTFILE", "TITLE", "PERFORMER", "SONGWRITER", "FLAGS", "ISRC"})
    if (keyword == info) return true;
  return false;
}

bool LooksLikeCueSheet(std::string_view head) {
  head = WithoutByteOrderMark(head);
  if (head.find('\0') != std::string_view::npos) return false;
  size_t at = 0;
  while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
  size_t end = at;
  while (end < head.size() && std::isalpha(static_cast<unsigned char>(head[end]))) ++end;
  const std::string word = AsciiUpper(head.substr(at, end - at));
  return word == "FILE" || IsCueInfoKeyword(word);
}

std::string FirstCueFile(std::string_view head) {
  head = WithoutByteOrderMark(head);
  while (!head.empty()) {
    std::string_view line = TakeLine(&head);
    if (AsciiUpper(line.substr(0, 5)) != "FILE ") continue;
    line.remove_prefix(5);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty() && line.front() == '"') {
      const size_t close = line.find('"', 1);
      return std::string(
          line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
    }
    return std::string(line.substr(0, line.find(' ')));
  }
  return {};
}

bool LooksLikePlainIso(std::string_view head) {
  if (head.size() < kLookBytes) return false;
  if (std::memcmp(head.data(), kSyncPattern, kSyncSize) == 0) return false;
  return head.substr(kFirstVolumeDescriptor * kUserDataSize + 1, 5) == "CD001";
}

bool LooksLikeUdfOnly(std::string_view head) {
  const auto id_at = [&](size_t sector) {
    const size_t at = sector * kUserDataSize;
    return at + 6 <= head.size() ? head.substr(at + 1, 5) : std::string_view();
  };
  constexpr size_t kFirst = kFirstVolumeDescriptor;
  if (id_at(kFirst) == "CD001") return false;
  for (size_t sector = kFirst; sector < kFirst + 8; ++sector)
    if (id_at(sector) == "NSR02" || id_at(sector) == "NSR03") return true;
  return false;
}

bool LooksLikeTocSheet(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return false;
  while (!head.empty()) {
    std::string_view line = TakeLine(&head);
    if (line.empty() || line.substr(0, 2) == "//") continue;
    size_t word = 0;
    while (word < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[word])) || line[word] == '_'))
      ++word;
    const std::string_view first = line.substr(0, word);
    return first == "CD_DA" || first == "CD_ROM" || first == "CD_ROM_XA" || first == "CD_I" ||
           first == "TRACK";
  }
  return false;
}

std::string ExtensionOf(const std::string& path) {
  return AsciiLower(path.substr(StemOf(path).size()));
}
