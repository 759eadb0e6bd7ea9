// EInOutError: a failure of console or options-file I/O.  The run ends with
// the failure report when nothing catches it.
#pragma once

#include <stdexcept>

class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
