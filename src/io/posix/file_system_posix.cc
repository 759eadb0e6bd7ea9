#include <dirent.h>

#include <cstring>

#include "io/file_stream.h"
#include "io/file_system.h"
#include "io/posix/sys_calls.h"

namespace {

[[noreturn]] void Fail(StreamFault fault, const std::string& what, int error) {
  throw EStreamError(fault, what + ": " + std::strerror(error));
}

// Opens the folder `path`, makes `call` on it and closes it; `failure`
// begins the message of a failed call.
void OnFolder(const std::string& path, int (*call)(int), const std::string& failure) {
  const int fd = sys::Open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) Fail(StreamFault::Io, "Cannot open the folder " + path, errno);
  if (call(fd) != 0) {
    const int error = errno;
    ::close(fd);
    Fail(StreamFault::Io, failure, error);
  }
  if (sys::Close(fd) != 0) Fail(StreamFault::Io, "Cannot close the folder " + path, errno);
}

}  // namespace

void MakeNewDirectory(const std::string& path) {
  if (sys::MakeDirectory(path.c_str()) != 0)
    Fail(StreamFault::Open, "Cannot create " + path, errno);
}

void MakeSymbolicLink(const std::string& target, const std::string& path) {
  if (sys::SymbolicLink(target.c_str(), path.c_str()) != 0)
    Fail(StreamFault::Open, "Cannot create the link " + path, errno);
}

PathKind PathKindOf(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? PathKind::Missing : PathKind::Other;
  if (S_ISREG(info.st_mode)) return PathKind::File;
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  if (!S_ISDIR(info.st_mode)) return PathKind::Other;
  DIR* listing = ::opendir(path.c_str());
  if (!listing) return PathKind::Other;
  PathKind kind = PathKind::EmptyDirectory;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      kind = PathKind::Directory;
      break;
    }
  }
  ::closedir(listing);
  return kind;
}

bool RegularFileSize(const std::string& path, int64_t* size) {
  struct stat info;
  if (sys::StatPath(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<int64_t>(info.st_size);
  return true;
}

std::vector<std::string> NamesInFolder(const std::string& path,
                                       const std::function<bool(const std::string&)>& wanted,
                                       size_t limit) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(path.c_str());
  if (!listing) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    names.push_back(name);
    if (names.size() >= limit) break;
  }
  ::closedir(listing);
  return names;
}

void RemoveFileAt(const std::string& path) {
  if (sys::Remove(path.c_str()) != 0) Fail(StreamFault::Io, "Cannot remove " + path, errno);
}

void RenameFileOver(const std::string& from, const std::string& to) {
  if (sys::Rename(from.c_str(), to.c_str()) != 0)
    Fail(StreamFault::Io, "Cannot rename " + from + " to " + to, errno);
}

void SyncDirectory(const std::string& path) {
  OnFolder(path, sys::Flush, "Cannot flush the folder " + path);
}

void SyncFileSystemOf(const std::string& path) {
  OnFolder(path, sys::SyncFileSystem, "Cannot put the files under " + path + " on the disk");
}
