// What Get and Write share: three phases of "position, copy, report" between
// the RIP trio (R, R.sectordata, R.sectorhead) and a cut trio (C,
// C.sectordata, C.sectorhead).  Get copies from the RIP side to the cut side,
// Write the other way; a TransferMode holds everything else that differs.
#pragma once

#include <string>

#include "cli/console.h"
#include "io/file_stream.h"
#include "sector/sector_layout.h"

enum class Direction { RipToCut, CutToRip };

// How a check step after the range test treats the size argument.
enum class SizeCheck {
  FramesLine,     // report whether the size is whole data parts; go on
  EqualsCutFile,  // refuse a size other than the cut file's
};

struct TransferMode {
  Direction direction;
  OpenKind dest_kind;       // how each phase opens its destination
  const char* source_role;  // "Cannot open <source> ROLE file!" in the data phase
  const char* dest_role;    // "Cannot create <dest> ROLE file!" in the data phase
  const char* header;       // the mode's first report line
  SizeCheck size_check;
  const char* cut_size_label;  // label of the cut file's size after the copy
};

// The arguments of Get and Write as typed: the RIP, the LBA, the size and
// the cut file.
struct TransferArguments {
  std::string rip, lba_text, size_text, cut;
};

// Runs the checks, the data phase, the tail phase and the head phase of a
// transfer between the RIP and the cut file of `args`.  Every failure prints
// one line and ends the run; what was written before stays.
void RunTransfer(const TransferMode& mode, const TransferArguments& args,
                 const SectorLayout& layout, const Console& console);
