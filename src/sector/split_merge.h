// The per-part sector loops that split an image into the trio or merge the
// trio into an image: the reference for the batched loops.
#pragma once

#include "io/file_stream.h"
#include "sector/sector_layout.h"

// How a sector loop ended: at the end of an input, or on any other failure
// (a write that stored less, a read error, a refused position, no buffer).
enum class LoopEnd { EndOfInput, Fault };

// Runs `copy` until it throws, and tells how it ended.
template <typename Copy>
LoopEnd RunUntilFailure(Copy copy) {
  try {
    for (;;) copy();
  } catch (const EStreamError& error) {
    return error.fault() == StreamFault::EndOfFile ? LoopEnd::EndOfInput : LoopEnd::Fault;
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
