// replace: a file's bytes put in place inside the image, under a journal.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "disc/fs/file_data.h"
#include "disc/patch/patch_stream.h"
#include "io/tool_output.h"

struct ReplaceRequest {
  std::string image, path, new_file;
  DataMode mode = DataMode::UserData;
  bool dry_run = false;
  bool move = false;  // a NEWFILE larger than the file's sectors goes to new ones
  std::string map;    // where a JSON record of what moved goes ("": nowhere)
  bool json = false;  // a dry run's plan as JSON
  std::string patch;  // a patch of the edit to write ("": none)
  // The new bytes made from the file's own (a patch for the file), read
  // through the image's track once the file is found; `new_file` then only
  // names them.  Null with `refusal` set when they cannot be made.
  std::function<std::unique_ptr<PatchSource>(DataTrack&, const IsoFile&, std::string* refusal)>
      made_from_file;
  // The image's layout where the caller read it already (null: read it).
  const DiscLayout* layout = nullptr;
};

// Writes NEWFILE's bytes into the sectors of the file PATH names, sets the
// new size in every directory record that points at the file (the primary
// tree and Joliet), regenerates the EDC/ECC of exactly the sectors it
// changed, and reads the file back to compare.  With `move`, a NEWFILE
// larger than the file's sectors goes to new ones (see PlaceGrownFile), and
// the tracks after the data track in its file move with it.
// Returns the exit status; messages go to `output`.
int ReplaceFile(const ReplaceRequest& request, const ToolOutput& output);
