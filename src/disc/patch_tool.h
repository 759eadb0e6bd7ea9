// zudrel-disc diff and patch: a patch (xdelta, PPF or BPS) made of two
// images, and a patch applied to an image in place under the journal, or
// written to a new file.
#pragma once

#include <string>

#include "disc/replace.h"
#include "io/tool_output.h"

struct DiffRequest {
  std::string original, edited, patch;
  std::string format;  // "xdelta", "ppf", "bps", or empty: from the patch's name
  std::string description;
  std::string file_id;    // a file whose text is the patch's file_id.diz (PPF), or empty
  std::string secondary;  // an xdelta's section compression: "lzma" (or empty), "none"
  bool plain = false;     // an xdelta of RFC 3284 alone: no checksums
  bool json = false;
};

// Writes the patch that makes `edited` of `original`; for two CUE sheets,
// one patch for each track file that differs (the patch's name when one
// does, else the patch's name + "." + the track file's name).  Returns the
// exit status after its lines.
int DiffImages(const DiffRequest& request, const ToolOutput& output);

struct PatchRequest {
  std::string image, patch, out;  // out: empty to patch in place
  bool undo = false, dry_run = false, json = false;
};

// Applies (or, `undo`, reverts) the patch to the file of `image` it was
// made for: every check of the patch passes before a byte is written; in
// place through the journal, or to `out`.
int PatchImage(const PatchRequest& request, const ToolOutput& output);

// patch IMAGE PATCH --child CHILD, IMAGE a CHD: the patch applied to the BIN
// it reads as (a GD-ROM's: to the track file of its GDI set the patch
// fits), its changes held in memory, and CHILD
// written as a child of IMAGE from the CHD and them: nothing decoded to the
// disk, IMAGE unchanged.  Written as convert writes OUT (recover CHILD ends a
// stopped run).
int PatchToChild(const PatchRequest& request, const std::string& child, const ToolOutput& output);

// The new bytes of a file of the image as `patch` (any format; `undo`: a
// PPF undone) makes them of its bytes there, for replace to write: a patch
// made for that one file.  A patch that does not fit it, or is damaged, is
// refused (null, the refusal said); one that checks nothing of its source
// is warned of on `output`.
using NewBytesMaker = decltype(ReplaceRequest::made_from_file);
NewBytesMaker PatchForFile(const std::string& patch, bool undo, const ToolOutput& output);
