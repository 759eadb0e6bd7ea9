#include "disc/nero.h"

namespace {

uint64_t Be(std::string_view bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i)
    value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// A track's kind from Nero's mode byte and its sector size; false for one
// not known.
bool ModeOf(int mode, int64_t sector_size, TrackMode* track_mode) {
  switch (sector_size) {
    case 2048: *track_mode = TrackMode::Mode1Cooked; return mode == 0x00 || mode == 0x02;
    case 2336: *track_mode = TrackMode::Mode2Xa; return mode == 0x03;
    case 2352:
      *track_mode = mode == 0x07   ? TrackMode::Audio
                    : mode == 0x05 ? TrackMode::Mode1Raw
                                   : TrackMode::Mode2Raw;
      return mode == 0x05 || mode == 0x06 || mode == 0x07;
    default: return false;
  }
}

// The sector size that a track-at-once mode gives.
int64_t SizeOfMode(int mode) {
  switch (mode) {
    case 0x00:
    case 0x02: return 2048;
    case 0x03: return 2336;
    case 0x05:
    case 0x06:
    case 0x07: return 2352;
    default: return 0;
  }
}

}  // namespace

bool NeroFooter(std::string_view tail, int64_t file_size, int64_t* chunks, int64_t* footer,
                bool* version2) {
  if (tail.size() >= 12 && tail.substr(tail.size() - 12, 4) == "NER5") {
    *version2 = true;
    *footer = 12;
    const uint64_t at = Be(tail, tail.size() - 8, 8);
    if (at > static_cast<uint64_t>(file_size - 12)) return false;
    *chunks = static_cast<int64_t>(at);
    return true;
  }
  if (tail.size() >= 8 && tail.substr(tail.size() - 8, 4) == "NERO") {
    *version2 = false;
    *footer = 8;
    const uint64_t at = Be(tail, tail.size() - 4, 4);
    if (static_cast<int64_t>(at) > file_size - 8) return false;
    *chunks = static_cast<int64_t>(at);
    return true;
  }
  return false;
}

bool ParseNeroChunks(std::string_view chunks, int64_t file_size, std::vector<NeroTrack>* tracks,
                     std::string* error) {
  tracks->clear();
  size_t at = 0;
  const auto fail = [&](const std::string& what) {
    *error = "the chunk at byte " + std::to_string(at) + " of the chunk area: " + what;
    return false;
  };
  const auto add = [&](NeroTrack track, int64_t end, int64_t sector_size) {
    if (track.offset < 0 || end < track.offset || end > file_size ||
        (end - track.offset) % sector_size != 0)
      return false;
    track.sectors = (end - track.offset) / sector_size;
    if (tracks->size() >= static_cast<size_t>(kMaxTracks)) return false;
    tracks->push_back(track);
    return true;
  };
  while (at + 8 <= chunks.size()) {
    const std::string_view id = chunks.substr(at, 4);
    const uint64_t size = Be(chunks, at + 4, 4);
    if (id == "END!") break;
    if (size > chunks.size() - at - 8) return fail("it runs past the chunk area");
    const std::string_view body = chunks.substr(at + 8, static_cast<size_t>(size));
    if (id == "DAOX" || id == "DAOI") {
      // The chunk's own size, the UPC, the TOC type, the first and last
      // track; then one entry a track: ISRC, sector size, mode, and the
      // offsets of INDEX 0, INDEX 1 and the end.
      const int offset_size = id == "DAOX" ? 8 : 4;
      const size_t head = 22, entry = 12 + 2 + 1 + 3 + 3 * static_cast<size_t>(offset_size);
      if (body.size() < head || (body.size() - head) % entry != 0)
        return fail("a disc-at-once chunk of " + std::to_string(body.size()) + " bytes");
      int64_t lba = tracks->empty() ? 0 : tracks->back().first_lba + tracks->back().sectors;
      for (size_t e = head; e < body.size(); e += entry) {
        const int64_t sector_size = static_cast<int64_t>(Be(body, e + 12, 2));
        NeroTrack track;
        if (!ModeOf(static_cast<uint8_t>(body[e + 14]), sector_size, &track.mode))
          return fail("a track of mode " + std::to_string(static_cast<uint8_t>(body[e + 14])) +
                      " with sectors of " + std::to_string(sector_size) + " bytes");
        const auto offset = [&](int k) {
          return static_cast<int64_t>(
              Be(body, e + 18 + static_cast<size_t>(k * offset_size), offset_size) &
              0x7FFFFFFFFFFFFFFF);
        };
        const int64_t index0 = offset(0);
        track.offset = offset(1);
        if (index0 > track.offset) return fail("a track whose INDEX 0 follows its INDEX 1");
        // The first track's pregap is not on the disc's LBAs; a later one's is.
        if (!tracks->empty()) lba += (track.offset - index0) / sector_size;
        track.first_lba = lba;
        if (!add(track, offset(2), sector_size)) return fail("a track outside the file");
        lba += tracks->back().sectors;
      }
    } else if (id == "ETN2" || id == "ETNF") {
      const size_t entry = id == "ETN2" ? 32 : 20;
      const int offset_size = id == "ETN2" ? 8 : 4;
      if (body.size() % entry != 0)
        return fail("a track-at-once chunk of " + std::to_string(body.size()) + " bytes");
      for (size_t e = 0; e < body.size(); e += entry) {
        const int64_t start = static_cast<int64_t>(Be(body, e, offset_size) & 0x7FFFFFFFFFFFFFFF);
        const int64_t length = static_cast<int64_t>(
            Be(body, e + static_cast<size_t>(offset_size), offset_size) & 0x7FFFFFFFFFFFFFFF);
        const size_t rest = e + 2 * static_cast<size_t>(offset_size);
        const int mode = static_cast<int>(Be(body, rest, 4));
        const int64_t sector_size = SizeOfMode(mode);
        NeroTrack track;
        if (sector_size == 0 || !ModeOf(mode, sector_size, &track.mode))
          return fail("a track of mode " + std::to_string(mode));
        if (start > file_size || length > file_size) return fail("a track outside the file");
        track.offset = start;
        track.first_lba = static_cast<int64_t>(Be(body, rest + 4, 4) & 0x7FFFFFFF);
        if (!add(track, start + length, sector_size)) return fail("a track outside the file");
      }
    }
    at += 8 + static_cast<size_t>(size);
  }
  if (tracks->empty()) {
    *error = "no track in the chunks";
    return false;
  }
  return true;
}
