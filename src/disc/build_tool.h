// build: a disc image made again from a folder that dump wrote, with the
// edits of its files/ put in: a file of another size replaced (in place
// where it fits, else moved), a file that is gone removed, a new one added;
// every other sector as the layout makes it.
#pragma once

#include <string>

#include "io/tool_output.h"

struct BuildRequest {
  std::string dir, out;
  std::string map;  // where the JSON list of what the replaces moved goes ("": nowhere)
};

// Builds OUT (a .cue with its .bin, a .bin of a disc of one track, an .iso
// of the data track's user data, or a .chd).  A layout that cannot be read,
// or whose records are not the ones its sectors hold, is refused with the
// line naming the field, nothing written.  Returns the exit status.
int BuildImage(const BuildRequest& request, const ToolOutput& output);
