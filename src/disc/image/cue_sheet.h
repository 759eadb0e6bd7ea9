// CUE sheets: the tracks of a disc image and the files that hold them.  A
// sheet is outside input: every line is checked, every number bounded, and
// a FILE may only name a file beside the sheet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/image/disc_layout.h"
#include "disc/image/track_mode.h"

struct CueIndex {
  int number = 0;
  int64_t frames = 0;  // from the start of its file, 75 a second
  // Where its time stands in the sheet's text: the first byte and the count.
  size_t time_at = 0, time_size = 0;
};

struct CueTrack {
  int number = 0;
  TrackMode mode = TrackMode::Mode1Raw;
  size_t file = 0;                  // which FILE holds it
  int line = 0;                     // of its TRACK line, from 1
  int64_t pregap = 0, postgap = 0;  // frames not stored in the file
  std::vector<CueIndex> indexes;
};

// A FILE's type: BINARY and MOTOROLA (big-endian audio) are sectors as they
// are, WAVE a RIFF file of PCM samples; any other (MP3, FLAC, ...) is
// listed and never opened.
enum class CueFileType { Binary, Motorola, Wave, Other };

struct CueFile {
  std::string name;  // the file, from the sheet's folder ("x.bin", "sub/x.bin")
  CueFileType type = CueFileType::Binary;
  std::string type_name;  // as written
};

struct CueSheet {
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;
};

// The largest sheet read, and the most tracks a disc has.
constexpr size_t kMaxCueBytes = size_t{64} * 1024;
constexpr int kMaxTracks = 99;

// Reads `text`.  False with *error ("line N: what is wrong") for a line it
// cannot read: an unknown keyword, a number out of range, a TRACK before any
// FILE, tracks out of order, a track without INDEX 01, a FILE without a base
// name or outside the sheet's folder ("../x.bin"), a data track in a FILE
// that is not BINARY.  A FILE in a folder under the sheet's ("sub/x.bin") is
// read there; one from a root or a drive ("C:\\Games\\x.bin") names the file
// of its base name beside the sheet: nothing outside the sheet's folder is
// named.
bool ParseCueSheet(std::string_view text, CueSheet* sheet, std::string* error);

// "MM:SS:FF" of `frames` (below 100 minutes).
std::string CueTime(int64_t frames);

// `text`, which `sheet` was read from, with the INDEX times of track `first`
// and of the tracks after it in the same FILE `frames` later; every other
// byte (the other lines, PREGAP and POSTGAP, the line ends) as it was.  The
// new times must stay below 100 minutes.
std::string ShiftCueTimes(std::string_view text, const CueSheet& sheet, int first, int64_t frames);

// A CUE sheet as a writer makes it, a line at a time, as the sheets this
// reader takes write them (CRLF ends, two-digit track numbers).
class CueSheetText {
 public:
  // FILE "NAME" BINARY.
  void File(const std::string& name);
  // TRACK NN MODE, then its PREGAP (frames before INDEX 01 that no file
  // holds; none for 0), its INDEX 00 (when it has one), its INDEX 01 and
  // its POSTGAP (none for 0), times in frames from the start of its file.
  void Track(int number, TrackMode mode, int64_t pregap, std::optional<int64_t> index0,
             int64_t index1, int64_t postgap);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The reader of a CUE sheet: its tracks, placed in the files it names
// beside it (a BIN kept as ECM beside it too), its bytes kept.
std::optional<DiscLayout> ReadCueLayout(ImageProbe& probe);
