// IPS patches, made for one small file: "PATCH", records of new bytes (or
// a run of one byte) at 24-bit places, "EOF", and optionally the 24-bit
// size the file is cut to.  Nothing in them checks the file they apply to.
#pragma once

#include "disc/patch/patch_stream.h"

// The largest file an IPS patch reaches: its last place and a record of
// 65535 bytes there.
constexpr int64_t kMaxIpsTarget = 0xffffff + 0xffff;

// Puts every record into `target` (a later record over an earlier one);
// the target is the source, grown to the records' end and cut to the
// size the patch ends with, if it has one.  A damaged patch throws
// EDiscError(BadInput).  Memory and work are bounded by kMaxIpsTarget and
// the patch's size.
PatchFacts ReadIps(PatchBytes& patch, PatchSource& source, PatchTarget& target);
