// The positional reader of the options file's bytes.
#pragma once

#include "sector/sector_layout.h"

// Where the reader takes the file's bytes from.
class OptionsBytes {
 public:
  virtual ~OptionsBytes() = default;
  // The next byte (0 to 255), or -1 at the physical end.  May throw
  // EInOutError on a read fault.
  virtual int Next() = 0;
};

// Reads the three values as the file gives them: the first line is passed
// over, then a value, the rest of its line and the next line, and so on.  A
// missing value reads as 0.  Sets *complete; when a value is no number the
// result is the defaults and *complete is false.  A read fault escapes.
SectorLayout ReadLayout(OptionsBytes& bytes, bool* complete);
