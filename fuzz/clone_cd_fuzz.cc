// The CloneCD control file reader on arbitrary text: no crash, and what it
// accepts holds to its bounds: tracks numbered one after another, each with an
// INDEX 1, none starting before the one before it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disc/image/clone_cd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CloneCdSheet sheet;
  std::string error;
  if (!ParseCloneCd(text, &sheet, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (sheet.tracks.empty() || sheet.tracks.size() > static_cast<size_t>(kMaxTracks)) std::abort();
  for (size_t t = 0; t < sheet.tracks.size(); ++t) {
    const CloneCdTrack& track = sheet.tracks[t];
    if (track.number != sheet.tracks.front().number + static_cast<int>(t) || track.index1 < 0)
      std::abort();
    if (track.index0 > track.index1) std::abort();
    if (t > 0 && track.index1 < sheet.tracks[t - 1].index1) std::abort();
  }
  return 0;
}
