// Edits of an image held in ECM files: an ECM file cannot be written in
// place, so each is decoded to its BIN beside it, the edit runs on the BIN
// as on any image (journal and all), and the BIN is encoded again to a new
// file that replaces the ECM file whole.  The ECM file is as it was until
// that rename; the cost is the whole image, and the edit says so.
#pragma once

#include <functional>
#include <string>

#include "disc/image/disc_image.h"
#include "disc/journal/work_claim.h"
#include "io/tool_output.h"

// Runs `edit` on `image`, whose layout has tracks in ECM files: `edit` gets
// the image to edit (the sheet, or the decoded BIN of a lone ECM file) and
// the output to write to (it shows `image` for the decoded BIN), and returns
// an exit status.  A claim of the work (see work_claim.h) is made first and
// removed last, and keeps the old sheet: killed at any point, recover
// (EndEcmEdit) leaves the old image or the new one.  `dry_run` edits write
// nothing, and the decoded BINs are removed either way.  Returns the edit's
// status, or a failure's after a line that says what it left.
int EditThroughBin(const std::string& image, const DiscLayout& layout, bool dry_run,
                   const ToolOutput& output,
                   const std::function<int(const std::string&, const ToolOutput&)>& edit);

// Ends what a stopped edit through the BIN left, by its claim: the new ECM
// files take their names when every one was written, else the old sheet is
// put back; the run's decoded BINs, journals and new files go.  Says which.
// Throws EStreamError (the claim is then kept).
void EndEcmEdit(const std::string& image, const WorkClaim& claim, const ToolOutput& output);
