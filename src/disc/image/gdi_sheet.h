// GD-ROM track lists (.gdi): the track count, then one line a track
// ("3 45000 4 2352 track03.bin 0": number, first LBA, type, sector size,
// file, offset), each track in a file of its own beside the list.  A list
// is outside input: every line is checked and every number bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/image/cue_sheet.h"
#include "disc/image/disc_layout.h"

// Where a GD-ROM's high-density area starts: its file system's addresses
// are LBAs of the whole disc, from here on.
constexpr int64_t kGdHighDensityLba = 45000;

struct GdiTrack {
  int number = 0;
  int64_t first_lba = 0;
  bool data = false;    // type 4; type 0 is audio
  int sector_size = 0;  // 2352 (raw, or audio) or 2048 (user data only)
  std::string file;     // its base name, beside the list
  int line = 0;         // from 1
};

struct GdiSheet {
  std::vector<GdiTrack> tracks;  // in order of their numbers and LBAs
};

// True when `name` ends in ".gdi" (any case) and `head` begins with a
// number alone on its line.
bool LooksLikeGdi(const std::string& name, std::string_view head);

// Reads `text`.  False with *error ("line N: what is wrong") for a count
// out of range or not met, a line without its six fields, tracks out of
// order, an LBA or sector size out of range, an audio track that is not
// 2352 bytes, a file without a base name, or an offset that is not 0.
bool ParseGdi(std::string_view text, GdiSheet* sheet, std::string* error);

// A GD-ROM track list as a writer makes it: the count of tracks, then a
// line a track (number, LBA, 4 for data or 0 for audio, sector size, its
// file's name quoted, offset 0), CRLF ends.
class GdiSheetText {
 public:
  explicit GdiSheetText(size_t tracks) : text_(std::to_string(tracks) + "\r\n") {}
  void Track(int number, int64_t first_lba, bool data, int sector_size, const std::string& file) {
    text_ += std::to_string(number) + " " + std::to_string(first_lba) + " " + (data ? "4" : "0") +
             " " + std::to_string(sector_size) + " \"" + file + "\" 0\r\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The reader of a GD-ROM track list: its tracks, each in its file beside
// the list.
std::optional<DiscLayout> ReadGdiLayout(ImageProbe& probe);
