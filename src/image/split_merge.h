// What Decode and Encode share: their opening steps, the sector loops that
// split an image into the trio or merge the trio into an image, and the
// closing report.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "image/file_stream.h"
#include "image/sector_layout.h"

// The input and output that the opening steps open.
struct CodecStreams {
  std::unique_ptr<TFileStreamMy> input;   // opened for reading
  std::unique_ptr<TFileStreamMy> output;  // created
};

// The opening steps: `input` must exist as a file ("File <..> not found!"),
// is opened for reading ("Cannot open <..> input file!"), and `output` is
// created ("Cannot create <..> output file!"), refusing any file in
// `refused`.  Prints the line of a failed step and returns false then.
bool OpenCodecStreams(const std::string& input, const std::string& output,
                      const std::vector<FileId>& refused, const Console& console,
                      CodecStreams* streams);

// How a sector loop ended: at the end of an input, or on any other failure
// (a write that stored less, a read error, no buffer).
enum class LoopEnd { EndOfInput, Fault };

// Runs `copy` until it throws, and tells how it ended.
template <typename Copy>
LoopEnd RunUntilFailure(Copy copy) {
  try {
    for (;;) copy();
  } catch (const EStreamError& error) {
    return error.fault() == StreamFault::EndOfFile ? LoopEnd::EndOfInput
                                                   : LoopEnd::Fault;
  }
}

// The reference split loop: per sector one CopyExact of the head into
// `heads`, of the data part into `rip` and of the tail into `tails`, until a
// copy fails.  Parts of size 0 or less copy nothing.
LoopEnd SplitPerPart(TFileStreamMy& image, TFileStreamMy& heads, TFileStreamMy& rip,
                     TFileStreamMy& tails, const SectorLayout& layout);

// The reference merge loop: per sector one CopyExact into `image` from
// `heads`, `rip` and `tails` in turn, until a copy fails.
LoopEnd MergePerPart(TFileStreamMy& heads, TFileStreamMy& rip, TFileStreamMy& tails,
                     TFileStreamMy& image, const SectorLayout& layout);

// One line of the closing report: an 18-character label and a file size.
struct SizeLine {
  const char* label;
  int64_t size;
};

// "Done!" (or "ERROR!" after a fault), the whole data parts in the RIP, and
// the four size lines.
void PrintCodecReport(const Console& console, LoopEnd end, int64_t rip_size,
                      const SectorLayout& layout, const std::vector<SizeLine>& sizes);
