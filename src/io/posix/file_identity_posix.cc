/*
 * Identifies a file by its device and inode numbers through stat, which follows links, so every
 * name of it gives the same identity.
 */
#include "io/file_identity.h"

#include <sys/stat.h>

bool FileIdOf(const std::string& name, FileId* id) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return false;
  *id = FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

bool FileExists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}
