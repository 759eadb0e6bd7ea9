#include "ls/file_paths.h"

#include <string_view>

#include "sector/image_look.h"

namespace {

std::string LowerCase(std::string_view text) { return AsciiLower(text); }

// Where the version suffix of `path`'s last name starts (its semicolon), or
// npos when the name has none.
size_t VersionStart(std::string_view path) {
  const size_t last_slash = path.rfind('/');
  const size_t start = last_slash == std::string_view::npos ? 0 : last_slash + 1;
  const size_t semicolon = path.rfind(';');
  if (semicolon == std::string_view::npos || semicolon < start || semicolon + 1 == path.size())
    return std::string_view::npos;
  for (size_t i = semicolon + 1; i < path.size(); ++i)
    if (path[i] < '0' || path[i] > '9') return std::string_view::npos;
  return semicolon;
}

// `path` split into what it names and its version: "/A/B.;1" gives "/a/b"
// and "1".
struct PathKey {
  std::string name;
  std::string version;
  bool has_version = false;
};

PathKey KeyOf(std::string_view path) {
  PathKey key;
  const size_t last_slash = path.rfind('/');
  const size_t start = last_slash == std::string_view::npos ? 0 : last_slash + 1;
  const size_t semicolon = VersionStart(path);
  if (semicolon != std::string_view::npos) {
    key.version = std::string(path.substr(semicolon + 1));
    key.has_version = true;
    path = path.substr(0, semicolon);
  }
  while (path.size() > start && path.back() == '.') path.remove_suffix(1);
  key.name.reserve(path.size() + 1);
  if (path.empty() || path.front() != '/') key.name.push_back('/');
  key.name += LowerCase(path);
  return key;
}

bool SafeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Windows opens these names, with any extension, as devices.
bool ReservedOnWindows(const std::string& lower_name) {
  const std::string stem = lower_name.substr(0, lower_name.find('.'));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// The options file of zudrel, which a cut of that name would replace.
constexpr const char* kOptionsFileLower = "zudrel.txt";
constexpr const char* kCompanions[] = {".sectorhead", ".sectordata"};

// The base of a cut name for `shown_path`, before it is made unique.
std::string SafeName(const std::string& shown_path) {
  std::string name = shown_path.substr(shown_path.empty() || shown_path[0] != '/' ? 0 : 1);
  for (char& c : name)
    if (!SafeByte(c)) c = '_';
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return "file";
  if (name[0] == '.' || name[0] == '-') name[0] = '_';
  const std::string lower = LowerCase(name);
  if (ReservedOnWindows(lower) || lower == kOptionsFileLower) name = "_" + name;
  return name;
}

}  // namespace

std::string ShownPath(const std::string& path, bool versions) {
  if (versions) return path;
  const size_t semicolon = VersionStart(path);
  return semicolon == std::string::npos ? path : path.substr(0, semicolon);
}

bool PathMatches(const std::string& query, const std::string& path) {
  const PathKey wanted = KeyOf(query), found = KeyOf(path);
  return wanted.name == found.name && (!wanted.has_version || wanted.version == found.version);
}

std::string Abridged(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit) + "...";
}

bool CutNames::Free(const std::string& key) const {
  if (taken_.count(key)) return false;
  for (const char* companion : kCompanions)
    if (taken_.count(key + companion)) return false;
  return true;
}

std::string CutNames::Claim(const std::string& shown_path) {
  const std::string base = SafeName(shown_path);
  const std::string base_key = LowerCase(base);
  int& suffix = next_suffix_[base_key];
  std::string name = base, key = base_key;
  for (;; ++suffix) {
    if (suffix > 1) {
      name = base + "_" + std::to_string(suffix);
      key = base_key + "_" + std::to_string(suffix);
    }
    if (suffix == 0) suffix = 1;
    if (Free(key)) break;
  }
  ++suffix;
  taken_.insert(key);
  for (const char* companion : kCompanions) taken_.insert(key + companion);
  return name;
}
