// Where a file that outgrows its sectors goes: new sectors that nothing of
// the file system may use, after the volume's last one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc/image/disc_image.h"
#include "disc/journal/edit_plan.h"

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
// `file_size` is the size of the track's file.  Images of `kind` CloneCD
// and Nero do not grow (what describes their tracks would have to follow).
// Throws EStreamError.
Placement PlaceGrownFile(DataTrack& track, ImageKind kind, int64_t own_sectors, int64_t sectors,
                         int64_t file_size);

// What the growth of the data track does to the rest of the disc.
struct Growth {
  int64_t sectors = 0;        // the sectors the data track grows by
  std::vector<Track> later;   // the tracks after it, which start that much later
  std::vector<Track> moving;  // those of them in its file, whose bytes move
  std::string new_sheet;      // the sheet with their times moved ("": it stays)
  int grown_track = 0;        // the file system's last track, when not the data track
  std::string note;           // a note for the user: the disc passes 80 minutes
};

// The growth of `place` on the disc of `layout`, whose file system `track`
// holds.  Returns why it cannot be (the disc would pass 99:59:74, the bytes
// after the track are no track), or "".
std::string PlanGrowth(const DiscLayout& layout, DataTrack& track, const Placement& place,
                       Growth* growth);

// Adds to `edit` what the growth writes: the moved tracks' bytes, as they
// were, and the new sheet of `image`.
void AddGrowthWrites(const std::string& image, const DiscLayout& layout, const Placement& place,
                     const Growth& growth, int sector_size, EditPlan* edit);

// The lines of a dry run for the growth, and the words of the line that
// says it is done ("" when nothing moved).
std::string GrowthPlanLines(const std::string& image, const Track& data, const Growth& growth);
std::string GrowthDoneWords(const std::string& image, const Track& data, const Growth& growth);

// The words of an edit's done line for the EDC/ECC of the sectors it wrote
// (`written` of them; "" for none): regenerated; or, for an image of
// 2048-byte sectors, which has none, the advice for the tails of its
// companions where it has them (a RIP that zudrel split), else nothing.
std::string EdcDoneWords(const std::string& image, int sector_size, int64_t written);

// "track 2", "tracks 2 to 5".
std::string TrackRange(const std::vector<Track>& tracks);
// "1 sector", "2 sectors".
std::string Counted(int64_t count, const std::string& thing);
