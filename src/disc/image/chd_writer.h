// Writes a CHD (version 5) of a CD: its tracks' sectors in frames of 2448
// bytes (audio big-endian, no subcode), eight frames a hunk, each hunk
// compressed by the smallest of cdlz, cdzl and cdfl (or kept as it is),
// the map, the CHT2 track metadata (CHGD for a GD-ROM) and both SHA-1s.  Or of a DVD: its
// sectors of 2048 bytes, two a hunk, lzma, zlib or flac, a "DVD " metadata
// entry.  Hunks are compressed
// on every core; memory stays a few batches of hunks.
#pragma once

#include <string>
#include <vector>

#include "disc/image/chd_file.h"
#include "disc/image/chd_format.h"
#include "disc/image/track_bytes.h"
#include "io/file_stream.h"

// The size of the hunks written: eight frames; two sectors of a DVD.
constexpr uint32_t kChdCdHunkBytes = kChdFramesPerHunk * kChdFrameBytes,
                   kChdDvdHunkBytes = kChdDvdSectorsPerHunk * kChdDvdSectorBytes;

// Writes the CHD of `tracks`, whose bytes `bin` holds one track after
// another (each its frames: the pregap it holds, then its sectors; audio
// little-endian), to `out` from its start.  With `reuse` (an earlier CHD
// of hunks of this size), a hunk whose bytes it has too (its hunk's print
// the same, when `reuse` kept prints; else its hunk decoded and compared
// byte for byte) is taken as it stores it: what an edit did not
// change is copied, not compressed again.  Throws EStreamError (and
// EDiscError for a damaged hunk of `reuse`).  A DVD's: `tracks` is one
// track of 2048-byte sectors; its hunks are as big as those of `reuse` (a
// DVD's) when it is given.  A GD-ROM's: CHGD metadata, each track's `pad`
// frames (of its `frames`, none in `bin`) written as zeros.  With `parent`
// (a CHD of the same kind and hunks), a child of it: a hunk whose bytes are
// the parent's hunk at the same place is the parent's (the map says so and
// the child holds none of it), and the header names the parent's SHA-1;
// EDiscError(BadInput) for a parent of another kind or hunk size.
enum class ChdKind { Cd, GdRom, Dvd };

// How a CHD is written: its codecs, by chdman's names, at most four in the
// order its header lists them (a CD's of cdlz, cdzl, cdzs and cdfl; a
// DVD's of lzma, zlib, zstd and flac; none: cdlz, cdzl, cdfl or lzma,
// zlib, huff, flac), each hunk the smallest of them; and its hunk size (0:
// eight frames, two sectors of a DVD; a child's is its parent's).
struct ChdWriteOptions {
  std::vector<std::string> codecs;
  uint32_t hunk_bytes = 0;
};
// The line that refuses `options` for a CHD of a DVD (`dvd`) or a CD, or "".
std::string ChdOptionsRefusal(const ChdWriteOptions& options, bool dvd);

void WriteChd(TrackBytes& bin, const std::vector<ChdTrack>& tracks, TFileStreamMy& out,
              ChdImage* reuse = nullptr, ChdKind kind = ChdKind::Cd, ChdImage* parent = nullptr,
              const ChdWriteOptions& options = {});
