/*
 * Builds each report or warning line as one string and passes it to WriteAllBytes in a single
 * call; a failed write becomes an EInOutError naming the descriptor and the errno text.
 */
#include "cli/console.h"

#include <cerrno>
#include <cstring>

namespace {

// What the failure report calls descriptor `fd`.
std::string DescriptorName(int fd) {
  if (fd == kStandardOutput) return "standard output";
  if (fd == kStandardError) return "standard error";
  // Any other descriptor is named by its number, so 7 gives "descriptor 7".
  return "descriptor " + std::to_string(fd);
}

}  // namespace

void Console::Line(std::string_view text) const {
  std::string bytes(text);
  bytes += "\r\n";
  if (!WriteAllBytes(fd, bytes))
    throw EInOutError("Cannot write to " + DescriptorName(fd) + ": " + std::strerror(errno));
}

void Console::Warning(std::string_view text) const {
  if (!WriteAllBytes(warning_fd, "Warning: " + std::string(text) + "\r\n"))
    throw EInOutError("Cannot write to " + DescriptorName(warning_fd) + ": " +
                      std::strerror(errno));
}

std::string Dec(int64_t value) { return std::to_string(value); }
