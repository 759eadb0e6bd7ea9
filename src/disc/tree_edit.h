// add, mkdir, rm and rename: edits of the file tree inside the image, with
// every file they do not name where it was.  Each is a plan for the one
// executor: the directories it changes are written whole (their records
// sorted, none across a sector boundary, the rest of each sector zeros) in
// every tree the volume has; a directory that outgrows its sectors, a new
// file's data and a path table that outgrows its sectors go after the volume,
// as a grown file does, and whatever points at them follows.
#pragma once

#include <string>

#include "disc/image/disc_layout.h"

#include "io/tool_output.h"

enum class TreeVerb { Add, Mkdir, Remove, Rename };

struct TreeRequest {
  TreeVerb verb = TreeVerb::Add;
  std::string image, path;
  std::string new_file;  // add: the bytes of the new file
  std::string new_name;  // rename: the name in the same directory
  bool dry_run = false;
  bool json = false;  // a dry run's plan as JSON
  std::string patch;  // a patch of the edit to write ("": none)
  // The image's layout where the caller read it already (null: read it).
  const DiscLayout* layout = nullptr;
};

// Returns the exit status; messages go to `output`.
int EditTree(const TreeRequest& request, const ToolOutput& output);
