#include "cli/console.h"

#include <cerrno>
#include <cstring>

void Console::Line(std::string_view text) const {
  std::string bytes(text);
  bytes += "\r\n";
  if (!WriteAllBytes(fd, bytes))
    throw EInOutError(std::string("Cannot write to standard output: ") + std::strerror(errno));
}

void Console::Warning(std::string_view text) const {
  if (!WriteAllBytes(warning_fd, "Warning: " + std::string(text) + "\r\n"))
    throw EInOutError(std::string("Cannot write to standard error: ") + std::strerror(errno));
}

std::string Dec(int64_t value) { return std::to_string(value); }
