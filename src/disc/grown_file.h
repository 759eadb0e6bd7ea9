// Where a file that outgrows its sectors goes: new sectors that nothing of
// the file system may use, after the volume's last one.
#pragma once

#include <cstdint>
#include <string>

#include "disc/disc_image.h"

struct Placement {
  int64_t lba = 0;            // the file's new first sector
  int64_t volume = 0;         // the volume space size before the move
  int64_t new_volume = 0;     // and after it
  int64_t track_sectors = 0;  // the data track's sectors after the move
  // What follows the track in its file (the tracks after it there): from
  // byte `tail_offset` on, `tail_sectors` sectors of the track's size, which
  // move by the growth, unchanged.
  int64_t tail_offset = 0, tail_sectors = 0;
  std::string refusal;  // why the file cannot move (empty when it can)
};

// Places `sectors` sectors right after the last sector of the volume (its
// declared space size) when the sectors there, inside the data track
// itself (its first `own_sectors`), are unused padding (all-zero user data);
// otherwise at the end of what the file system spans (`track`: a Video CD's
// streams are part of it, and cannot move), which then grows, and what
// follows it in its file moves: only in whole sectors of the track's size.
// `file_size` is the size of the track's file.  Throws EStreamError.
Placement PlaceGrownFile(DataTrack& track, int64_t own_sectors, int64_t sectors, int64_t file_size);
