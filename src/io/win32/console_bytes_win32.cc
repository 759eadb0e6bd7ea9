#include "io/console_bytes.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "io/win32/sys_calls.h"

namespace {

HANDLE HandleOf(int fd) {
  if (fd == kStandardOutput) return GetStdHandle(STD_OUTPUT_HANDLE);
  if (fd == kStandardError) return GetStdHandle(STD_ERROR_HANDLE);
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

bool IsTerminal(int fd) {
  DWORD mode = 0;
  const HANDLE handle = HandleOf(fd);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool WriteAllBytes(int fd, std::string_view bytes) {
  const HANDLE out = HandleOf(fd);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (!bytes.empty()) {
    int64_t put = 0;
    if (!sys::Write(out, bytes.data(), static_cast<int64_t>(bytes.size()), &put) || put == 0) {
      const DWORD error = GetLastError();
      errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || put == 0 ? ENOSPC
              : error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE                  ? EPIPE
                                                                                      : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// A closed standard handle is null and is never handed to a file the
// program opens; writes to it fail by themselves.  Nothing to prepare.
void PrepareStandardStreams() {}
