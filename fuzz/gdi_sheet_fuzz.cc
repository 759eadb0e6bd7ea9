// The GD-ROM track list reader on arbitrary text: no crash, and what it
// accepts holds to its bounds: tracks numbered from 1 one after another, in
// order of their LBAs, of a known type and sector size, each naming a file
// beside the list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disc/image/gdi_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  GdiSheet sheet;
  std::string error;
  if (!ParseGdi(text, &sheet, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (sheet.tracks.empty() || sheet.tracks.size() > static_cast<size_t>(kMaxTracks)) std::abort();
  for (size_t t = 0; t < sheet.tracks.size(); ++t) {
    const GdiTrack& track = sheet.tracks[t];
    if (track.number != static_cast<int>(t) + 1 || track.first_lba < 0) std::abort();
    if (t > 0 && track.first_lba <= sheet.tracks[t - 1].first_lba) std::abort();
    if (track.sector_size != 2352 && (track.sector_size != 2048 || !track.data)) std::abort();
    if (track.file.empty() || track.file.find_first_of("/\\:") != std::string::npos ||
        track.file == "." || track.file == "..")
      std::abort();
  }
  return 0;
}
