#include "cli/console.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

bool WriteAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

void Console::Line(std::string_view text) const {
  std::string bytes(text);
  bytes += "\r\n";
  if (!WriteAllBytes(fd, bytes))
    throw EInOutError(std::string("Cannot write to standard output: ") + std::strerror(errno));
}

std::string Dec(int64_t value) { return std::to_string(value); }
