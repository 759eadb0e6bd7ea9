// The difference of two files as a patch's writer takes it: read a stretch
// at a time, in bounded memory whatever their sizes.
#pragma once

#include <cstdint>

#include "disc/patch/patch_stream.h"

struct DiffCount {
  int64_t differing = 0;  // target bytes not copied from the source's same place
  int64_t moved = 0;      // of them, bytes copied from another place of the source
  int64_t stretches = 0;  // runs of them
};

// Hands `target` to `sink` in order: bytes equal to the source's at the
// same place as copies from there; with `moves`, stretches found at any
// other place of the source (a file that moved as it grew, blocks
// reordered; the source is then read once more, first, to index it) as
// copies from there, and, for a writer that takes them, bytes that repeat
// the target's own new bytes as copies of those; the rest as literal bytes
// (runs of fewer than 16 equal bytes between different ones folded into
// them).  Ends with
// sink.Finish and the two files' CRC-32s (zero for a sink that does not
// need every byte).  Throws EStreamError.
DiffCount DiffFiles(PatchSource& source, PatchSource& target, bool moves, DeltaSink& sink);

// One stretch of the target at `at` (`count` bytes), the source's bytes at
// the same place `old_bytes` (`old_count`, fewer past its end), handed to
// `sink` as DiffFiles hands it, compared at the same place only; no Finish.
void DiffStretch(PatchSource& source, PatchSource& target, int64_t at, const uint8_t* bytes,
                 int64_t count, const uint8_t* old_bytes, int64_t old_count, DeltaSink& sink);
