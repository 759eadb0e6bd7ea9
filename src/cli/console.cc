#include "cli/console.h"

#include <cerrno>
#include <cstring>

void Console::Line(std::string_view text) const {
  std::string bytes(text);
  bytes += "\r\n";
  if (!WriteAllBytes(fd, bytes))
    throw EInOutError(std::string("Cannot write to standard output: ") + std::strerror(errno));
}

std::string Dec(int64_t value) { return std::to_string(value); }
