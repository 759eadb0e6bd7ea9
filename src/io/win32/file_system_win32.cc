#include "io/file_stream.h"
#include "io/file_system.h"
#include "io/win32/sys_calls.h"

namespace {

[[noreturn]] void Fail(StreamFault fault, const std::string& what, DWORD error) {
  throw EStreamError(fault, what + ": " + sys::Message(error));
}

}  // namespace

void MakeNewDirectory(const std::string& path) {
  if (!sys::MakeDirectory(path.c_str()))
    Fail(StreamFault::Open, "Cannot create " + path, GetLastError());
}

void MakeSymbolicLink(const std::string&, const std::string& path) {
  // Windows makes links only for administrators or in developer mode: a
  // tree is extracted the same way for every user, without them.
  throw EStreamError(StreamFault::Open, "no symbolic link is made on Windows (" + path + ")");
}

bool RegularFileSize(const std::string& path, int64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!sys::PathInfo(path.c_str(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return false;
  *size = static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
  return true;
}

PathKind PathKindOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                          : PathKind::Other;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Link;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return PathKind::File;
  WIN32_FIND_DATAA entry;
  const HANDLE listing = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return PathKind::Other;
  PathKind kind = PathKind::EmptyDirectory;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") {
      kind = PathKind::Directory;
      break;
    }
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  return kind;
}

std::vector<std::string> NamesInFolder(const std::string& path,
                                       const std::function<bool(const std::string&)>& wanted,
                                       size_t limit) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  const HANDLE listing = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == ".." || !wanted(name)) continue;
    names.push_back(name);
    if (names.size() >= limit) break;
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  return names;
}

void RemoveFileAt(const std::string& path) {
  if (!sys::Remove(path.c_str())) Fail(StreamFault::Io, "Cannot remove " + path, GetLastError());
}

void RenameFileOver(const std::string& from, const std::string& to) {
  if (!sys::Rename(from.c_str(), to.c_str()))
    Fail(StreamFault::Io, "Cannot rename " + from + " to " + to, GetLastError());
}

// A file's entry in its folder is made durable by the file's own flush.
void SyncDirectory(const std::string&) {}

// Each file of a stream is flushed as it is released (see there).
void SyncFileSystemOf(const std::string&) {}
