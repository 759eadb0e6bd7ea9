// The fast sector loops of Decode and Encode.
//
// They move many whole sectors per request: Decode reads a batch of sectors
// in one read and writes each output's parts of it with one gather write;
// Encode scatters one read per input into the sectors of a batch and writes
// the batch at once.  The buffer holds at most kBatchBytes.  Only whole
// sectors that every input still holds go through a batch; the rest, where
// an input ends, is left to the per-part loop, so the files and the loop's
// end are exactly those of SplitPerPart and MergePerPart.  After a write
// fault the outputs may hold a different prefix than the per-part loop
// would have left.
#pragma once

#include "sector/split_merge.h"

constexpr int64_t kBatchBytes = 1 << 21;
// At most this many sectors per batch: one request per part column.
constexpr int64_t kMaxBatchSectors = 1024;

// Decode's loop: batches where the image is a regular file and a sector
// fits the buffer, then SplitPerPart to the end.
LoopEnd SplitImage(TFileStreamMy& image, TFileStreamMy& heads, TFileStreamMy& rip,
                   TFileStreamMy& tails, const SectorLayout& layout);

// Encode's loop: batches where all inputs are regular files and a sector
// fits the buffer, then MergePerPart to the end.
LoopEnd MergeImage(TFileStreamMy& heads, TFileStreamMy& rip, TFileStreamMy& tails,
                   TFileStreamMy& image, const SectorLayout& layout);
