// convert: a disc image into another kind, byte for byte.  To a CUE sheet
// with one BIN (tracks of several files merged) or one BIN a track
// (--split, named as preservation sets name them); to an ECM file of the
// BIN; to a CHD; to an ISO (the data track's user data).
#pragma once

#include <string>

#include "io/tool_output.h"

class ChdImage;

struct ConvertRequest {
  std::string in, out;
  bool split = false;
  bool quiet = false;  // no line when it is done (a step of an edit)
  // For a CHD output: a DVD's (one track of 2048-byte sectors), as it is
  // when the input is a DVD's CHD.
  bool dvd = false;
  // For a CHD output: an earlier CHD whose hunks it may take as they are.
  ChdImage* reuse = nullptr;
};

// Returns the exit status; messages go to `output`.  Nothing is written
// over a file of the input image, and what a failed run began is removed.
int ConvertImage(const ConvertRequest& request, const ToolOutput& output);
