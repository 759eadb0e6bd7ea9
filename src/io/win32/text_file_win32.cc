#include "io/text_file.h"

#include <windows.h>

#include "io/in_out_error.h"
#include "io/replacement_names.h"
#include "io/win32/sys_calls.h"
#include "io/win32/unique_handle.h"

namespace {

[[noreturn]] void Fail(const std::string& what, DWORD error) {
  throw EInOutError(what + ": " + sys::Message(error));
}

// Errors that mean "this name cannot be opened for reading", as opposed to
// a fault of the disk or the system.
bool CannotBeOpened(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return true;
    default: return false;
  }
}

// The file a symbolic link leads to (the name itself when it is no link).
std::string FollowLinks(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return name;
  const HANDLE file = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return name;
  char path[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, 0);
  CloseHandle(file);
  if (length == 0 || length >= sizeof path) return name;
  std::string target(path, length);
  if (target.rfind("\\\\?\\", 0) == 0) target = target.substr(4);
  return target;
}

[[noreturn]] void FailNotRegular(const std::string& name) {
  throw EInOutError(name + " is not a regular file");
}

// Opens `name` for reading; INVALID_HANDLE_VALUE with the last error when it
// cannot be opened.  Anything but a disk file (a device such as CON, a
// pipe) throws: it would never end, or never start.
HANDLE OpenRegularForReading(const std::string& name) {
  const HANDLE file = sys::Open(name.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    FailNotRegular(name);
  }
  return file;
}

}  // namespace

bool CanOpenForReading(const std::string& name) {
  const HANDLE file = OpenRegularForReading(name);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (CannotBeOpened(error)) return false;
    Fail("Cannot open " + name, error);
  }
  if (!sys::Close(file)) Fail("Cannot close " + name, GetLastError());
  return true;
}

TextFileReader::TextFileReader(const std::string& name) : name_(name) {
  const HANDLE file = OpenRegularForReading(name);
  if (file == INVALID_HANDLE_VALUE) Fail("Cannot open " + name, GetLastError());
  handle_ = reinterpret_cast<intptr_t>(file);
}

TextFileReader::~TextFileReader() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int TextFileReader::Next() {
  if (taken_ == filled_) {
    int64_t got = 0;
    if (!sys::Read(reinterpret_cast<HANDLE>(handle_), buffer_, sizeof buffer_, &got))
      Fail("Cannot read " + name_, GetLastError());
    if (got == 0) return -1;
    filled_ = got;
    taken_ = 0;
  }
  return static_cast<unsigned char>(buffer_[taken_++]);
}

void TextFileReader::Close() {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  if (!sys::Close(file)) Fail("Cannot close " + name_, GetLastError());
}

void ReplaceWholeFile(const std::string& name, std::string_view bytes) {
  const std::string target = FollowLinks(name);
  // Only a disk file is ever replaced.  An existing file that may not be
  // written (read-only, a directory) keeps its bytes, as it would if it were
  // written in place.
  if (GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    const HANDLE probe =
        sys::Open(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (probe == INVALID_HANDLE_VALUE) Fail("Cannot create " + name, GetLastError());
    if (GetFileType(probe) != FILE_TYPE_DISK) {
      CloseHandle(probe);
      FailNotRegular(name);
    }
    if (!sys::Close(probe)) Fail("Cannot close " + name, GetLastError());
  }
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = ReplacementName(target, GetCurrentProcessId(), attempt);
    file = sys::Open(temporary.c_str(), GENERIC_WRITE, 0, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt == 99))
      Fail("Cannot create " + name, GetLastError());
  }
  // Whatever fails from here on, the handle is closed and the new file
  // removed (after the close: Windows removes no open file); the old file
  // stays as it was.
  RemovedUnlessKept new_file(temporary);
  UniqueHandle handle(file);
  for (std::string_view rest = bytes; !rest.empty();) {
    int64_t put = 0;
    if (!sys::Write(handle.get(), rest.data(), static_cast<int64_t>(rest.size()), &put) || put == 0)
      Fail("Cannot write " + name,
           put == 0 && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError());
    rest.remove_prefix(static_cast<size_t>(put));
  }
  if (!sys::Flush(handle.get())) Fail("Cannot write " + name, GetLastError());
  if (!handle.Close()) Fail("Cannot close " + name, GetLastError());
  if (!sys::Rename(temporary.c_str(), target.c_str()))
    Fail("Cannot replace " + name, GetLastError());
  new_file.Keep();
}

void RemoveLeftoverReplacements(const std::string& name) {
  const std::string target = FollowLinks(name);
  const size_t slash = target.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  WIN32_FIND_DATAA entry;
  const HANDLE listing = FindFirstFileA((target + ".*.new").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    Fail("Cannot list " + (folder.empty() ? std::string(".") : folder), error);
  }
  std::string failure;
  DWORD failure_error = 0;
  do {
    uint64_t pid = 0;
    if (!IsReplacementOf(entry.cFileName, base, &pid) || pid == GetCurrentProcessId() ||
        (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      continue;
    // A process that still exists may be writing it.
    if (const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
      CloseHandle(process);
      continue;
    }
    if (GetLastError() != ERROR_INVALID_PARAMETER) continue;  // there, but not ours to open
    const std::string path = folder + entry.cFileName;
    if (DeleteFileA(path.c_str())) continue;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && failure.empty()) {
      failure = "Cannot remove the leftover " + path;
      failure_error = error;
    }
  } while (FindNextFileA(listing, &entry));
  const DWORD list_error = GetLastError();
  FindClose(listing);
  if (list_error != ERROR_NO_MORE_FILES)
    Fail("Cannot list " + (folder.empty() ? std::string(".") : folder), list_error);
  if (!failure.empty()) Fail(failure, failure_error);
}
