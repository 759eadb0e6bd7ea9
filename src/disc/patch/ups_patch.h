// UPS patches, made for one file: "UPS1", the sizes of the source and the
// target, runs of bytes each XORed into the source's at a place (each run
// ended by a zero, places counted from the end of the one before), then
// the CRC-32s of the source, the target and the patch.
#pragma once

#include "disc/patch/patch_stream.h"

// Checks the patch's own CRC and that `source` is the file it was made for
// (its size and CRC-32; one that is the target already is named so), puts
// the target into `target` and checks its CRC-32.  A damaged patch, or
// one for another file, throws EDiscError(BadInput).
PatchFacts ReadUps(PatchBytes& patch, PatchSource& source, PatchTarget& target);
