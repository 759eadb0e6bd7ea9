#include "disc/image/nero.h"
#include "disc/image/disc_error.h"
#include "io/file_system.h"
#include "sector/image_look.h"

#include <algorithm>

#include "sector/byte_order.h"
#include "sector/sector_format.h"

namespace {

uint64_t Be(std::string_view bytes, size_t at, int count) {
  return BigAt(reinterpret_cast<const uint8_t*>(bytes.data()) + at, count);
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

// No disc has a track starting past 100 minutes.
constexpr int64_t kMaxCueLba = 100 * kFramesPerMinute;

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
  // The LBAs of the tracks' INDEX 1 that a cue chunk gives, in its order.
  std::vector<int64_t> cue_lbas;
  size_t cue_at = 0;
  while (at + 8 <= chunks.size()) {
    const std::string_view id = chunks.substr(at, 4);
    const uint64_t size = Be(chunks, at + 4, 4);
    if (id == "END!") break;
    if (size > chunks.size() - at - 8) return fail("it runs past the chunk area");
    const std::string_view body = chunks.substr(at + 8, static_cast<size_t>(size));
    if (id == "CUEX") {
      // Eight bytes a cue point: its kind, its track and index (BCD), a
      // zero, its LBA (signed).  Track 0 is the lead-in, 0xAA the lead-out.
      if (size % 8 != 0) return fail("a cue chunk of " + std::to_string(size) + " bytes");
      cue_at = at;
      for (size_t e = 0; e < body.size(); e += 8) {
        const int track = static_cast<uint8_t>(body[e + 1]),
                  index = static_cast<uint8_t>(body[e + 2]);
        if (track != 0 && track != 0xAA && index == 1)
          cue_lbas.push_back(static_cast<int32_t>(static_cast<uint32_t>(Be(body, e + 4, 4))));
      }
    } else if (id == "DAOX" || id == "DAOI") {
      // The chunk's own size, the UPC, the TOC type, the first and last
      // track; then one entry a track: ISRC, sector size, mode, and the
      // offsets of INDEX 0, INDEX 1 and the end.
      const int offset_size = id == "DAOX" ? 8 : 4;
      const size_t head = 22, entry = 12 + 2 + 1 + 3 + 3 * static_cast<size_t>(offset_size);
      if (body.size() < head || (body.size() - head) % entry != 0)
        return fail("a disc-at-once chunk of " + std::to_string(body.size()) + " bytes");
      // The file begins at the first track's INDEX 0, 150 sectors before
      // LBA 0 (the lead-in's pregap); every pregap after it is in the file
      // too, so a track's LBA is its file sectors before it less those 150.
      int64_t lba =
          tracks->empty() ? -kPregapFrames : tracks->back().first_lba + tracks->back().sectors;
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
        if (track.offset - index0 > file_size) return fail("a track outside the file");
        lba += (track.offset - index0) / sector_size;
        // A first track without its lead-in pregap in the file still
        // starts at LBA 0.
        track.first_lba = std::max<int64_t>(lba, 0);
        if (!add(track, offset(2), sector_size)) return fail("a track outside the file");
        lba = track.first_lba + tracks->back().sectors;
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
        // The file holds the tracks alone: each track after the first has
        // the 150 sectors of pregap a track written at once starts with
        // before it on the disc, not in the file.  (The chunk's own LBA
        // counts sectors of the file.)
        track.first_lba =
            tracks->empty() ? 0 : tracks->back().first_lba + tracks->back().sectors + kPregapFrames;
        if (!add(track, start + length, sector_size)) return fail("a track outside the file");
      }
    }
    at += 8 + static_cast<size_t>(size);
  }
  if (tracks->empty()) {
    *error = "no track in the chunks";
    return false;
  }
  if (!cue_lbas.empty()) {
    // Where there is one, the cue chunk says where the tracks are; it must
    // give each its place, in order and clear of the one before.
    at = cue_at;
    if (cue_lbas.size() != tracks->size())
      return fail("a cue chunk of " + std::to_string(cue_lbas.size()) + " tracks for " +
                  std::to_string(tracks->size()));
    int64_t end = 0;
    for (size_t t = 0; t < tracks->size(); ++t) {
      if (cue_lbas[t] < end || cue_lbas[t] > kMaxCueLba)
        return fail("track " + std::to_string(t + 1) + " at LBA " + std::to_string(cue_lbas[t]) +
                    (cue_lbas[t] < end ? ", before the end of the track before it"
                                       : ", past the 100 minutes a disc holds"));
      (*tracks)[t].first_lba = cue_lbas[t];
      end = cue_lbas[t] + (*tracks)[t].sectors;
    }
  }
  return true;
}

namespace {

constexpr int64_t kRawBytes = int64_t{kRawSectorSize}, kCookedBytes = int64_t{kUserDataSize};

// The tracks of a Nero image, from the chunks its footer points at.  Null
// when the file has no Nero footer (or is a file of whole sectors not named
// .nrg, which a footer's bytes only happen to end).
std::unique_ptr<DiscLayout> LayoutOfNero(const std::string& image, TFileStreamMy& file) {
  const int64_t size = file.Size();
  const std::string tail = BytesAt(file, std::max<int64_t>(0, size - 12), 12);
  int64_t chunks = 0, footer = 0;
  bool version2 = false;
  if (!NeroFooter(tail, size, &chunks, &footer, &version2)) return nullptr;
  const bool named = ExtensionOf(image) == ".nrg";
  if (!named && (size % kRawBytes == 0 || size % kCookedBytes == 0)) return nullptr;
  const int64_t area = size - footer - chunks;
  if (area > kMaxNeroChunks)
    throw EDiscError(DiscFault::BadInput,
                     image + ": a Nero chunk area of " + std::to_string(area) + " bytes");
  std::vector<NeroTrack> tracks;
  std::string error;
  if (!ParseNeroChunks(BytesAt(file, chunks, area), size, &tracks, &error))
    throw EDiscError(DiscFault::BadInput, image + ": " + error);
  auto layout = std::make_unique<DiscLayout>();
  layout->kind = ImageKind::Nero;
  for (size_t t = 0; t < tracks.size(); ++t) {
    Track placed;
    placed.number = static_cast<int>(t) + 1;
    placed.mode = tracks[t].mode;
    placed.first_lba = tracks[t].first_lba;
    placed.sectors = tracks[t].sectors;
    placed.file = image;
    placed.offset = tracks[t].offset;
    layout->tracks.push_back(placed);
  }
  return layout;
}

}  // namespace

std::optional<DiscLayout> ReadNeroLayout(ImageProbe& probe) {
  std::unique_ptr<DiscLayout> layout = LayoutOfNero(probe.image, *probe.file);
  if (!layout) return std::nullopt;
  return std::move(*layout);
}
