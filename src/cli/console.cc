#include "cli/console.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

void Console::Line(std::string_view text) const {
  std::string bytes(text);
  bytes += "\r\n";
  const char* at = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t put = ::write(fd, at, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      throw EInOutError(std::string("Cannot write to standard output: ") +
                        (put < 0 ? std::strerror(errno) : "nothing stored"));
    }
    at += put;
    left -= static_cast<size_t>(put);
  }
}

std::string Dec(int64_t value) { return std::to_string(value); }
