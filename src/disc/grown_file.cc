#include "disc/grown_file.h"

#include <algorithm>
#include <vector>

namespace {

// True when every sector of [first, end) of the track has all-zero user data.
bool UnusedPadding(DataTrack& track, int64_t first, int64_t end) {
  std::vector<uint8_t> block(static_cast<size_t>(kIsoBlockSize));
  for (int64_t lba = first; lba < end; ++lba) {
    try {
      track.ReadBlock(lba, block.data());
    } catch (const EIsoError&) {
      return false;  // no readable header: not a sector the volume left empty
    }
    if (std::any_of(block.begin(), block.end(), [](uint8_t b) { return b != 0; })) return false;
  }
  return true;
}

}  // namespace

Placement PlaceGrownFile(DataTrack& track, int64_t own_sectors, int64_t sectors,
                         int64_t file_size) {
  Placement place;
  place.volume = DeclaredVolumeSize(ReadVolumeDescriptors(track));
  const int64_t end = track.sectors(), own_end = std::min(own_sectors, end);
  place.lba = std::min(place.volume, end);
  // Padding counts only where nothing else could follow the file: up to the
  // end of the span, or of the data track when the span ends there.
  if (place.lba >= own_end ||
      !UnusedPadding(track, place.lba, std::min(end, place.lba + sectors)) ||
      (own_end < end && place.lba + sectors > own_end))
    place.lba = end;
  place.new_volume = std::max(place.volume, place.lba + sectors);
  place.track_sectors = std::max(end, place.lba + sectors);
  if (place.track_sectors == end) return place;
  place.tail_offset = track.OffsetOf(end);
  const int64_t tail = file_size - place.tail_offset;
  place.tail_sectors = tail / track.sector_size();
  if (tail % track.sector_size() != 0)
    place.refusal = "the tracks after the data track in " + track.track().file +
                    " are not whole sectors of its size, and they cannot move";
  return place;
}
