// What zudrel's Get needs to cut one file out of a RIP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ls/iso_tree.h"
#include "sector/sector_format.h"

// The bytes per sector that a Mode 2 Form 2 file's data takes up, and so
// the data size of the layout it is cut with (24/2324/4).
constexpr int64_t kForm2DataSize = int64_t{kForm2PayloadSize};

struct CutRequest {
  int64_t lba = 0, size = 0;
  // The file's sectors are Mode 2 Form 2: `size` is its sectors' data in
  // the 24/2324/4 layout, not the recorded length.
  bool form2 = false;
  // Why one Get cannot cut the file; empty when it can.
  std::string refusal;
};

// The first sector and size of the file whose extents (in order) are
// `extents`.  A multi-extent file is one cut when its extents follow one
// another without a gap.  The size of a Form 2 file counts the whole
// sectors its recorded length takes in 2048-byte blocks.  A file that does
// not fit Get's 32-bit numbers is refused.
CutRequest CutRequestFor(const std::vector<IsoFile>& extents);

// `text` as one word of a POSIX shell command line: as it is when it holds
// only characters that the shell takes literally, else in single quotes.
std::string ShellWord(const std::string& text);
