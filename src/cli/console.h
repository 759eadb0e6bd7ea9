// Console: the run's report lines, each ended by CR LF, written byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/console_bytes.h"
#include "io/in_out_error.h"

struct Console {
  int fd = kStandardOutput;         // where the lines go: standard output, or a test's file
  int warning_fd = kStandardError;  // where warnings go

  // Writes `text` and CR LF at once (nothing is held back); throws
  // EInOutError when the bytes cannot all be written.
  void Line(std::string_view text) const;
  // "Warning: " `text` and CR LF on `warning_fd`, apart from the report
  // lines; throws EInOutError when it cannot be written, as Line does.
  void Warning(std::string_view text) const;
};

// Plain decimal, a minus sign when negative, no padding or grouping.
std::string Dec(int64_t value);
