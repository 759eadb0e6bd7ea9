// Nero images (.nrg): the tracks that the chunks at the file's end describe,
// found through the footer (version 1 "NERO", version 2 "NER5").  The
// chunks are outside input: every count and offset is checked against the
// chunk and the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/image/cue_sheet.h"
#include "disc/image/disc_layout.h"

struct NeroTrack {
  TrackMode mode = TrackMode::Mode1Cooked;
  int64_t offset = 0;  // its first sector (INDEX 1) in the file
  int64_t sectors = 0;
  int64_t first_lba = 0;  // on the disc
};

// The footer's size and the place of the chunks, from the file's last 12
// bytes (`tail`, fewer for a file that short).  False for a file without a
// Nero footer.
bool NeroFooter(std::string_view tail, int64_t file_size, int64_t* chunks, int64_t* footer,
                bool* version2);

// The largest chunk area read.
constexpr int64_t kMaxNeroChunks = int64_t{1} << 20;

// Reads the tracks from the chunk area (`chunks`, the file's bytes from the
// footer's offset to the footer) of a file of `file_size` bytes (each chunk
// names its own kind, version 1 or 2): its DAOX
// or DAOI (disc at once) and ETN2 or ETNF (track at once) chunks, up to
// END!.  False with *error for a chunk that runs past its area, a track
// outside the file or of a kind not known, or no track at all.
bool ParseNeroChunks(std::string_view chunks, int64_t file_size, std::vector<NeroTrack>* tracks,
                     std::string* error);

// The reader of a Nero image, from the chunks its footer points at.
std::optional<DiscLayout> ReadNeroLayout(ImageProbe& probe);
