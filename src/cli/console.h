// Console: the run's report lines, each ended by CR LF, written byte for byte.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A failure of console or options-file I/O; the run ends with the failure
// report when nothing catches it.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Console {
  int fd = 1;  // where the lines go: standard output, or a test's file

  // Writes `text` and CR LF at once (nothing is held back); throws
  // EInOutError when the bytes cannot all be written.
  void Line(std::string_view text) const;
};

// Writes all of `bytes` to `fd`, across partial writes and interrupts.
// False when the descriptor takes no more; errno then tells why (ENOSPC
// when a write stored nothing without an error).
bool WriteAllBytes(int fd, std::string_view bytes);

// Plain decimal, a minus sign when negative, no padding or grouping.
std::string Dec(int64_t value);
