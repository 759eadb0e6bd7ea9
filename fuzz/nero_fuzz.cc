// The Nero footer and chunk reader on arbitrary bytes: no crash, and what
// it accepts holds to its bounds: at most 99 tracks, each of whole sectors
// inside the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disc/image/nero.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int64_t chunks = 0, footer = 0;
  bool version2 = false;
  const int64_t file_size = static_cast<int64_t>(size);
  if (!NeroFooter(bytes.substr(size > 12 ? size - 12 : 0), file_size, &chunks, &footer, &version2))
    return 0;
  if (chunks < 0 || chunks + footer > file_size) std::abort();
  std::vector<NeroTrack> tracks;
  std::string error;
  if (!ParseNeroChunks(bytes.substr(static_cast<size_t>(chunks),
                                    static_cast<size_t>(file_size - footer - chunks)),
                       file_size, &tracks, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (tracks.empty() || tracks.size() > static_cast<size_t>(kMaxTracks)) std::abort();
  for (const NeroTrack& track : tracks) {
    const int64_t sector = SectorSizeOf(track.mode);
    if (track.offset < 0 || track.sectors < 0 || sector <= 0 ||
        track.offset + track.sectors * sector > file_size)
      std::abort();
  }
  return 0;
}
