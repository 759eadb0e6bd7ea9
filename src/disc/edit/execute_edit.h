// The one executor of edits: it journals, writes, flushes and reads back
// any plan, so that an edit killed at any point leaves the old image or the
// new one, after `recover` at most.
#pragma once

#include <string>

#include "disc/journal/edit_plan.h"
#include "io/tool_output.h"

// Runs `plan` on `image` (the name the user gave, for the journal's name
// and the lines), whose data file `data` holds open for writing:
//  1. the bytes before the edit of every sector it writes (inside the file's
//     old size) go into the journal, with the image's size and sector-16
//     checksum before and after, and the journal is put on the disk;
//     (and the sheet's bytes, when the plan rewrites it);
//  2. each write's sectors whose bytes change are written, and the file is
//     flushed and closed; then the new sheet replaces the old one whole;
//  3. every write is read back and compared with what its rule makes of the
//     image before the edit (kept in the journal), the sheet with its new
//     bytes, then `check` runs;
//  4. the journal is removed.
// With plan.map, the map is written first (as MAP.zudrel-new, refused when
// something is there) and takes its name last.
// With plan.patch, the patch of the edit is written first (as
// PATCH.zudrel-new, from the image as it is) and takes its name once the
// edit is done; an edit that fails leaves no patch.
// Returns 0 with *done filled, or the exit status after a line on `output`
// that says whether the image is unchanged or `recover` restores it.
int ExecuteEdit(const std::string& image, const EditPlan& plan, TFileStreamMy& data,
                const ToolOutput& output, EditDone* done);

// The exit status a verb ends with after an edit that ExecuteEdit did, once
// it has said what it did: 0, or 3 after done.late's line.
int EndOfEdit(const EditDone& done, const ToolOutput& output);
