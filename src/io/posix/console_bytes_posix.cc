#include "io/console_bytes.h"

#include <signal.h>
#include <unistd.h>

#include "io/posix/sys_calls.h"

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool WriteAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = sys::Write(fd, bytes.data(), bytes.size());
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int spare = ::open("/dev/null", O_RDONLY);
    if (spare >= 0 && spare != fd) {
      ::dup2(spare, fd);
      ::close(spare);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit fails with EFBIG and takes the path of
  // every other failed write, rather than killing the run mid-file.
  ::signal(SIGXFSZ, SIG_IGN);
}
