// Which file a name reaches, and whether it is there.
#pragma once

#include <cstdint>
#include <string>

// The identity of a file on disk: the same for every name that reaches it
// (hard links, symbolic links, relative paths).
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file `name` reaches (links followed), if there is one.
bool FileIdOf(const std::string& name, FileId* id);

// True when `name` reaches an existing entry that is not a directory.
bool FileExists(const std::string& name);
