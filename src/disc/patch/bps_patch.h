// BPS patches: a header with the source's and target's sizes and a
// metadata text, actions that copy from the source at the same place
// (SourceRead) or anywhere (SourceCopy), from the target made so far
// (TargetCopy) or from the patch (TargetRead), then the CRC-32s of the
// source, the target and the patch.
#pragma once

#include <memory>
#include <string>

#include "disc/patch/patch_stream.h"

// A writer of one BPS patch to `out`, of a source of `source_size` bytes
// and a target of `target_size`, `metadata` its text.
std::unique_ptr<DeltaSink> NewBpsWriter(PatchOut& out, int64_t source_size, int64_t target_size,
                                        const std::string& metadata);

// Checks the patch's own CRC, that `source` is the file it was made for
// (size and CRC-32; EDiscError(BadInput) naming what differs) and puts its
// target into `target`, checking every action against the sizes and the
// target's CRC-32 at the end.  A damaged patch throws EDiscError(BadInput).
PatchFacts ReadBps(PatchBytes& patch, PatchSource& source, PatchTarget& target);

// Only the checks of the source (for choosing a sheet's file): true when
// `source` is the file the patch was made for.
bool BpsFits(PatchBytes& patch, PatchSource& source);
