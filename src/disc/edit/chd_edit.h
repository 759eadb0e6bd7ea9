// Edits of a CHD: it is decoded beside it to a BIN and a CUE sheet (a
// GD-ROM's to a .gdi and its track files), scratch files never flushed; the
// edit runs on those as on any image (journal and all), and a new CHD,
// taking every hunk the edit left as the old one stores it, replaces the
// old one whole by a rename.  The CHD is as it was until then.
#pragma once

#include <functional>
#include <string>

#include "disc/image/disc_image.h"
#include "io/tool_output.h"

// Runs `edit` (given the sheet to edit and the output to write to, which
// shows `image` for the decoded files, returning an exit status) on the CHD
// `image` (a GD-ROM's: decoded to a track list and its track files).  A
// claim of the work (see work_claim.h) is made before the first decoded
// file and removed after the last.  `dry_run` edits write nothing, and the
// decoded files are removed either way.  A child CHD stays a child of its
// parent.  With `child`, the CHD is left as it is and the edit is written
// as a new child of it at that name.
int EditThroughChd(const std::string& image, bool gd_rom, bool dry_run, const ToolOutput& output,
                   const std::function<int(const std::string&, const ToolOutput&)>& edit,
                   const std::string& child = {});

// Removes what a stopped edit left beside the CHD `image`, by its claim
// (the claim too); says so.  Throws EStreamError.
void EndChdEdit(const std::string& image, const ToolOutput& output);
