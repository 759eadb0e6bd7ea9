#include "disc/fs/grown_file.h"

#include <algorithm>
#include <vector>

#include "io/file_system.h"
#include "sector/file_trio.h"
#include "sector/sector_format.h"

namespace {

// The last address of a disc, 99:59:74, and the frames of 80 minutes.
constexpr int64_t kLastDiscFrame = 99 * kFramesPerMinute + 59 * kFramesPerSecond + 74,
                  kEightyMinutes = 80 * kFramesPerMinute;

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

Placement PlaceGrownFile(DataTrack& track, ImageKind kind, int64_t own_sectors, int64_t sectors,
                         int64_t file_size) {
  Placement place;
  place.volume = DeclaredVolumeSize(ReadVolumeDescriptors(track));
  // In blocks of the file system: the data track's first is not 0 where its
  // addresses are the disc's.
  const int64_t base = track.first_block();
  const int64_t end = base + track.sectors(), own_end = base + std::min(own_sectors, end - base);
  place.lba = std::min(place.volume, end);
  // Padding counts only where nothing else could follow the file: up to the
  // end of the span, or of the data track when the span ends there.
  if (place.lba >= own_end ||
      !UnusedPadding(track, place.lba, std::min(end, place.lba + sectors)) ||
      (own_end < end && place.lba + sectors > own_end))
    place.lba = end;
  place.new_volume = std::max(place.volume, place.lba + sectors);
  place.track_sectors = std::max(end, place.lba + sectors) - base;
  if (place.track_sectors == end - base) return place;
  if (kind == ImageKind::CloneCd) {
    place.refusal =
        "a CloneCD image does not grow: its control file's table of contents and its "
        "subchannels (.sub) would have to follow";
    return place;
  }
  if (kind == ImageKind::Gdi) {
    place.refusal = "a GD-ROM image does not grow: its tracks have fixed LBAs";
    return place;
  }
  if (kind == ImageKind::Nero) {
    place.refusal = "a Nero image does not grow: the chunks after its tracks would have to move";
    return place;
  }
  place.tail_offset = track.OffsetOf(end);
  const int64_t tail = file_size - place.tail_offset;
  place.tail_sectors = tail / track.sector_size();
  if (tail % track.sector_size() != 0)
    place.refusal = "the tracks after the data track in " + track.track().file +
                    " are not whole sectors of its size, and they cannot move";
  return place;
}

std::string PlanGrowth(const DiscLayout& layout, DataTrack& track, const Placement& place,
                       Growth* growth) {
  *growth = Growth{};
  const Track& data = layout.file_system;
  growth->sectors = place.track_sectors - track.sectors();

  // The tracks after the data track start later on the disc by its growth;
  // those in its own file have their bytes moved too, and the sheet's times
  // follow them.
  const int64_t span_end = track.OffsetOf(track.sectors());
  for (size_t t = layout.data_track + 1; growth->sectors > 0 && t < layout.tracks.size(); ++t) {
    const Track& later = layout.tracks[t];
    const bool in_file = later.file == data.file;
    if (in_file && later.offset < span_end) {  // a track of the file system
      growth->grown_track = later.number;
      continue;
    }
    growth->later.push_back(later);
    if (in_file) growth->moving.push_back(later);
  }
  if (place.tail_sectors > 0) {
    CueSheet sheet;
    std::string error;
    if (growth->moving.empty() || layout.kind != ImageKind::CueSheet ||
        !ParseCueSheet(layout.sheet, &sheet, &error))
      return "the bytes after the data track in " + data.file + " are no track";
    growth->new_sheet =
        ShiftCueTimes(layout.sheet, sheet, growth->moving.front().number, growth->sectors);
  }
  // A CD's addresses end at 99:59:74; 80 minutes is what most discs hold.
  // A RIP or ISO alone has no addresses (it may be a DVD's).
  const bool addressed =
      layout.kind == ImageKind::CueSheet || track.sector_size() != int{kUserDataSize};
  const Track& last_track = layout.tracks.back();
  const int64_t disc_end =
      last_track.first_lba + last_track.sectors + kPregapFrames + growth->sectors;
  // A track in a file never opened (MP3, FLAC ...) has no length known here.
  if (last_track.first_lba < 0 || last_track.sectors < 0) return {};
  if (addressed && disc_end > kLastDiscFrame + 1)
    return "the disc would end past 99:59:74 (" + std::to_string(disc_end) + " frames)";
  if (addressed && disc_end > kEightyMinutes)
    growth->note = "note: the disc will end past 79:59:74, more than an 80-minute disc holds";
  return {};
}

void AddGrowthWrites(const std::string& image, const DiscLayout& layout, const Placement& place,
                     const Growth& growth, int sector_size, EditPlan* edit) {
  if (place.tail_sectors > 0) {
    // The tracks after the data track in its file, their bytes as they were.
    SectorWrite tail;
    const int64_t from = place.tail_offset;
    tail.offset = from + growth.sectors * sector_size;
    tail.sectors = place.tail_sectors;
    tail.make = [from, sector_size](int64_t first, int64_t count, const uint8_t*,
                                    ImageBefore& before, uint8_t* made) {
      before.Read(from + first * sector_size, count * sector_size, made);
    };
    edit->writes.push_back(std::move(tail));
  }
  if (!growth.new_sheet.empty()) {
    edit->sheet = image;
    edit->sheet_before = layout.sheet;
    edit->sheet_after = growth.new_sheet;
  }
}

std::string TrackRange(const std::vector<Track>& tracks) {
  if (tracks.size() == 1) return "track " + std::to_string(tracks.front().number);
  return "tracks " + std::to_string(tracks.front().number) + " to " +
         std::to_string(tracks.back().number);
}

std::string EdcDoneWords(const std::string& image, int sector_size, int64_t written) {
  if (written == 0) return {};
  if (sector_size != int{kUserDataSize})
    return written == 1 ? ", its EDC/ECC regenerated" : ", their EDC/ECC regenerated";
  if (PathKindOf(HeadFileName(image)) == PathKind::Missing &&
      PathKindOf(TailFileName(image)) == PathKind::Missing)
    return {};
  return "; this image has no EDC/ECC: the tails of its companions are now stale (merge with "
         "zudrel, then zudrel-edc fix --changed-from the original)";
}

std::string Counted(int64_t count, const std::string& thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string GrowthPlanLines(const std::string& image, const Track& data, const Growth& growth) {
  std::string text;
  if (growth.sectors > 0)
    text += (growth.grown_track == 0 ? std::string("grow the data track by ")
                                     : "grow track " + std::to_string(growth.grown_track) +
                                           ", the file system's last, by ") +
            Counted(growth.sectors, "sector") + " (" + data.file + ")\n";
  for (const Track& later : growth.later) {
    const std::string where = std::string(TrackModeName(later.mode)) + ", " +
                              Counted(later.sectors, "sector") + ") from LBA " +
                              std::to_string(later.first_lba) + " to LBA " +
                              std::to_string(later.first_lba + growth.sectors);
    text += later.file == data.file
                ? "move track " + std::to_string(later.number) + " (" + where + " in " +
                      later.file + ", its bytes unchanged\n"
                : "track " + std::to_string(later.number) + " (" + where +
                      " on the disc; its file " + later.file + " stays as it is\n";
  }
  if (!growth.new_sheet.empty())
    text += "rewrite the INDEX times of " + TrackRange(growth.moving) + " in " + image + ", " +
            Counted(growth.sectors, "frame") + " later; its other lines stay as they are\n";
  return text;
}

std::string GrowthDoneWords(const std::string& image, const Track& data, const Growth& growth) {
  if (growth.moving.empty()) return {};
  return "; " + TrackRange(growth.moving) + " moved " + Counted(growth.sectors, "sector") +
         " later in " + data.file + ", their bytes unchanged, and " + image + " rewritten to match";
}
