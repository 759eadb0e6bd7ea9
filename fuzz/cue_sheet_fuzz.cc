// The CUE sheet reader on arbitrary text: no crash, and what it accepts
// holds to its bounds: at most 99 tracks numbered in order, each in a FILE
// inside the sheet's folder and with its INDEX 01.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disc/image/cue_sheet.h"
#include "sector/image_look.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LooksLikeCueSheet(text);
  CueSheet sheet;
  std::string error;
  if (!ParseCueSheet(text, &sheet, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (sheet.tracks.empty() || sheet.tracks.size() > static_cast<size_t>(kMaxTracks)) std::abort();
  // A FILE is a path inside the sheet's folder: names parted by "/", none
  // empty, "." or "..", no drive and no other separator.
  for (const CueFile& file : sheet.files) {
    if (file.name.empty() || file.name.find_first_of("\\:") != std::string::npos) std::abort();
    size_t at = 0;
    while (true) {
      const size_t slash = file.name.find('/', at);
      const std::string_view part =
          std::string_view(file.name).substr(at, slash == std::string::npos ? slash : slash - at);
      if (part.empty() || part == "." || part == "..") std::abort();
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
  }
  for (size_t i = 0; i < sheet.tracks.size(); ++i) {
    const CueTrack& track = sheet.tracks[i];
    if (track.file >= sheet.files.size() || track.number < 1 || track.number > kMaxTracks)
      std::abort();
    if (i > 0 && track.number != sheet.tracks[i - 1].number + 1) std::abort();
    bool start = false;
    for (const CueIndex& index : track.indexes) {
      if (index.frames < 0) std::abort();
      start = start || index.number == 1;
    }
    if (!start || SectorSizeOf(track.mode) == 0) std::abort();
    // Data is only ever read from a BINARY file.
    if (track.mode != TrackMode::Audio && sheet.files[track.file].type != CueFileType::Binary)
      std::abort();
  }
  return 0;
}
