// dump: a disc image taken apart into a folder that build makes it again
// from, byte for byte: its files under DIR/files/, its tracks and the
// sectors no file holds as blobs, and DIR/layout.json, which says how.
#pragma once

#include <string>

#include "io/tool_output.h"

// Dumps `image` into `dir`, which must be new or empty; nothing is written
// outside it, and layout.json is written last (a folder without it is a
// dump that did not finish).  Returns the exit status.
int DumpImage(const std::string& image, const std::string& dir, const ToolOutput& output);
