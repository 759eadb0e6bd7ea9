// The scan of zudrel-edc: the range in batches, each examined on the
// machine's cores while the next is read, its lines printed and its repairs
// written as it ends.
#pragma once

#include <cstdint>

#include "edc/edc_command.h"
#include "edc/edc_report.h"
#include "io/file_stream.h"
#include "io/tool_output.h"

// Goes through `range` of `image` (and of `original`, with --changed-from),
// counting into *tally.  Returns 0, or the exit status of a run that had to
// stop (its line printed).
int ScanSectors(const EdcCommand& command, TFileStreamMy& image, TFileStreamMy* original,
                const SectorRange& range, const ToolOutput& output, Tally* tally);
