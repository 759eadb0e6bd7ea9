// PPF patches (1.0, 2.0 and 3.0): a header with a description, a block of
// 1024 bytes of the image it was made from (2.0 and 3.0, optional in 3.0),
// records of up to 255 new bytes at a place (3.0: with 64-bit places and,
// optionally, the bytes they replace: undo data), and an optional
// file_id.diz text at the end.  Written as 3.0.
#pragma once

#include <memory>
#include <string>

#include "disc/patch/patch_stream.h"

// The block check's place in a BIN.
constexpr int64_t kPpfBlockAt = 0x9320;
constexpr int64_t kPpfBlockSize = 1024;

// A writer of a PPF 3.0 patch of `source` to `out`: `description` (at most
// 50 bytes kept), the block check when the source has it, undo data, and
// `file_id` as its file_id.diz when not empty (at most 3072 bytes).
std::unique_ptr<DeltaSink> NewPpfWriter(PatchOut& out, PatchSource& source,
                                        const std::string& description, const std::string& file_id);

// Checks the block check against `source` (Apply; EDiscError(BadInput)
// naming what differs), and, with undo data, that every record's old bytes (Apply)
// or new bytes (Undo) are the source's; then puts every record's new bytes
// (or, for Undo, its undo data, the records taken last first) into `target`.
// Undo without undo data, and a damaged patch, throw EDiscError(BadInput).
PatchFacts ReadPpf(PatchBytes& patch, PatchSource& source, PatchTarget& target, PatchWay way);

// The block check alone: true when `source` passes it (or the patch has none).
bool PpfFits(PatchBytes& patch, PatchSource& source);
