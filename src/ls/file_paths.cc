#include "ls/file_paths.h"

#include <string_view>

namespace {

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
  const size_t semicolon = path.rfind(';');
  if (semicolon != std::string_view::npos && semicolon >= start) {
    key.version = std::string(path.substr(semicolon + 1));
    key.has_version = true;
    path = path.substr(0, semicolon);
  }
  while (path.size() > start && path.back() == '.') path.remove_suffix(1);
  key.name.reserve(path.size() + 1);
  if (path.empty() || path.front() != '/') key.name.push_back('/');
  for (char c : path) key.name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return key;
}

}  // namespace

std::string ShownPath(const std::string& path, bool versions) {
  if (versions) return path;
  const size_t last_slash = path.rfind('/');
  const size_t semicolon = path.rfind(';');
  if (semicolon == std::string::npos || (last_slash != std::string::npos && semicolon < last_slash))
    return path;
  return path.substr(0, semicolon);
}

bool PathMatches(const std::string& query, const std::string& path) {
  const PathKey wanted = KeyOf(query), found = KeyOf(path);
  return wanted.name == found.name && (!wanted.has_version || wanted.version == found.version);
}

std::string CutFileName(const std::string& shown_path) {
  std::string name = shown_path.substr(shown_path.empty() || shown_path[0] != '/' ? 0 : 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}
