// VCDIFF patches (RFC 3284) as xdelta3 writes and reads them: windows of
// the target, each made from a segment of the source by the default code
// table's ADD, RUN and COPY instructions, with xdelta3's two additions: an
// Adler-32 of each window's target, and its sections compressed (written by
// LZMA; read by LZMA or xdelta3's djw and fgk Huffman coders).
#pragma once

#include <memory>

#include "disc/patch/patch_stream.h"

// The largest target window read; xdelta3 writes at most 16 MiB.
constexpr int64_t kMaxVcdiffWindow = int64_t{1} << 26;

// How a VCDIFF patch is written: each window with the Adler-32 of its
// target, its sections as they are (what every xdelta3 and the patchers
// without LZMA read: the default); with its sections compressed by LZMA
// where that makes them smaller (the smallest, which xdelta3 builds with
// LZMA read); or plain RFC 3284, without checksums (what strict readers
// take).
enum class VcdiffForm { Lzma, Checked, Plain };

// A writer of one VCDIFF patch to `out`, in windows of 8 MiB of the target.
std::unique_ptr<DeltaSink> NewVcdiffWriter(PatchOut& out, VcdiffForm form = VcdiffForm::Checked);

// Decodes every window into `target`, each checked (its sizes, its copies
// inside its segment, its Adler-32) before it is put; a window whose
// Adler-32 fails names the patch as damaged or not for this source.  Throws
// EDiscError(BadInput).
PatchFacts ReadVcdiff(PatchBytes& patch, PatchSource& source, PatchTarget& target);
