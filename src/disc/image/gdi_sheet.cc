/*
 * Turns a GD-ROM track list into a disc layout in two passes: ParseGdi checks the text alone, then
 * LayoutOfGdi opens each track's file, measures it and places it on the disc. The list gives no
 * track lengths; they come from the file sizes, so an overlap can be found only in the second
 * pass. Each GdiTrack carries its line number so that errors found that late can still name the
 * line. Once LooksLikeGdi has accepted a list, anything wrong with it throws instead of returning
 * nullopt.
 */
#include "disc/image/gdi_sheet.h"
#include "disc/image/disc_error.h"
#include "io/file_system.h"

#include <cctype>

#include "disc/image/sheet_words.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

namespace {

// The most sectors a GD-ROM holds (about 1.2 GB), as a bound on every LBA.
constexpr int64_t kMaxGdLba = 600000;
constexpr int64_t kRaw = int64_t{kRawSectorSize}, kCooked = int64_t{kUserDataSize};

}  // namespace

bool LooksLikeGdi(const std::string& name, std::string_view head) {
  if (ExtensionOf(name) != ".gdi") return false;
  head = WithoutByteOrderMark(head);
  const std::string first = Trimmed(head.substr(0, head.find('\n')));
  int64_t count = 0;
  // The range is wider than the 1 to 99 that ParseGdi takes, so a list with a count of 0 or 200 is
  // still recognised and gets an error that names its line.
  return ParseNumber(first, 0, 1000, &count);
}

bool ParseGdi(std::string_view text, GdiSheet* sheet, std::string* error) {
  *sheet = GdiSheet{};
  if (text.size() > kMaxCueBytes) {
    *error = "a track list of more than " + std::to_string(kMaxCueBytes) + " bytes";
    return false;
  }
  text = WithoutByteOrderMark(text);
  int line_number = 0;
  // Captures by reference, so the message carries the line number as it stands when the check
  // fails.
  const auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(line_number) + ": " + what;
    return false;
  };
  // Stays -1 until the first line that is not blank has been read as the count; later lines are
  // tracks.
  int64_t count = -1;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    const std::string line = Trimmed(text.substr(0, end));
    // A last line without a newline needs its own case: npos + 1 wraps to 0, which would remove
    // nothing and loop for ever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank lines are skipped but already counted, so reported numbers match the text.
    if (line.empty()) continue;
    if (count < 0) {
      if (!ParseNumber(line, 1, kMaxTracks, &count))
        return fail("the first line must be the count of tracks, from 1 to 99");
      continue;
    }
    std::vector<std::string> words;
    if (!SplitWords(line, &words)) return fail("a quote that is not closed");
    if (words.size() != 6)
      return fail("a track needs six fields: number, LBA, type, sector size, file, offset");
    GdiTrack track;
    track.line = line_number;
    int64_t number = 0, type = 0, size = 0, offset = 0;
    if (!ParseNumber(words[0], 1, kMaxTracks, &number))
      return fail("a track number must be from 1 to 99");
    track.number = static_cast<int>(number);
    if (sheet->tracks.size() >= static_cast<size_t>(count))
      return fail("more tracks than the first line's " + std::to_string(count));
    // Numbers must run 1, 2, 3 without gaps, so the track at index i is number i + 1.
    if (number != static_cast<int64_t>(sheet->tracks.size()) + 1)
      return fail("track " + words[0] + " where track " + std::to_string(sheet->tracks.size() + 1) +
                  " belongs");
    if (!ParseNumber(words[1], 0, kMaxGdLba, &track.first_lba))
      return fail("track " + words[0] + " needs an LBA from 0 to " + std::to_string(kMaxGdLba));
    // An equal LBA is refused too, so the starts strictly rise.
    if (!sheet->tracks.empty() && track.first_lba <= sheet->tracks.back().first_lba)
      return fail("track " + words[0] + " starts before the track before it");
    if (!ParseNumber(words[2], 0, 4, &type) || (type != 0 && type != 4))
      return fail("a track's type must be 0 (audio) or 4 (data)");
    track.data = type == 4;
    if (!ParseNumber(words[3], 0, kRaw, &size) || (size != kRaw && size != kCooked) ||
        (!track.data && size != kRaw))
      return fail("track " + words[0] + ": a sector size of " + words[3] +
                  " (a data track has 2352 or 2048, an audio track 2352)");
    track.sector_size = static_cast<int>(size);
    // Only the base name is kept: a list that gives a folder before the name still has its track
    // looked for beside the list.
    track.file = BaseFileName(words[4]);
    if (track.file.empty()) return fail("track " + words[0] + " names no file");
    if (!ParseNumber(words[5], 0, 0, &offset))
      return fail("track " + words[0] + ": an offset of " + words[5] + " (only 0 is known)");
    sheet->tracks.push_back(track);
  }
  ++line_number;
  if (count < 0) return fail("no count of tracks");
  if (sheet->tracks.size() != static_cast<size_t>(count))
    return fail(std::to_string(sheet->tracks.size()) + " tracks, not the first line's " +
                std::to_string(count));
  return true;
}

namespace {

constexpr int64_t kRawBytes = int64_t{kRawSectorSize}, kCookedBytes = int64_t{kUserDataSize};

// The tracks of a GD-ROM track list, each in its file beside the list.
DiscLayout LayoutOfGdi(const std::string& image, const std::string& text) {
  GdiSheet sheet;
  std::string error;
  if (!ParseGdi(text, &sheet, &error)) throw EDiscError(DiscFault::BadInput, image + ": " + error);
  DiscLayout layout;
  layout.kind = ImageKind::Gdi;
  for (const GdiTrack& one : sheet.tracks) {
    std::string warning;
    const std::string path = FileBesideSheet(image, FolderOf(image), one.file, false, &warning);
    std::unique_ptr<TFileStreamMy> file =
        OpenImageFile(path, false, image + ", line " + std::to_string(one.line) + ": ");
    const int64_t size = file->Size();
    // ParseGdi lets only 2352 and 2048 through, so the divisor is never zero.
    if (size % one.sector_size != 0)
      throw EDiscError(DiscFault::BadInput, path + ": " + std::to_string(size) +
                                                " bytes, not a whole number of " +
                                                std::to_string(one.sector_size) + "-byte sectors");
    Track placed;
    placed.number = one.number;
    placed.first_lba = one.first_lba;
    placed.sectors = size / one.sector_size;
    placed.file = path;
    if (!one.data) {
      placed.mode = TrackMode::Audio;
    } else if (one.sector_size == kCookedBytes) {
      placed.mode = TrackMode::Mode1Cooked;
    } else {
      // The list says data but not which mode, so a raw track's mode byte decides. The sector of
      // the first volume descriptor is tried first, and the track's first sector stands in when
      // that one does not look like a raw data sector.
      const std::string sixteenth = BytesAt(*file, kFirstVolumeDescriptor * kRawBytes, kRawBytes);
      const std::string& probe =
          RawDataSector(sixteenth) ? sixteenth : BytesAt(*file, 0, kRawBytes);
      // The length is tested before the byte is read; a probe too short to hold a mode byte counts
      // as Mode 1.
      placed.mode = probe.size() > kModeByte && probe[kModeByte] == 2 ? TrackMode::Mode2Raw
                                                                      : TrackMode::Mode1Raw;
    }
    file->Release();
    if (!layout.tracks.empty()) {
      const Track& before = layout.tracks.back();
      // Gaps between tracks are allowed, overlaps are not: after a track of 600 sectors at LBA 0,
      // the next may start at 600 but not at 599. Comparing with the last track alone is enough
      // because the starts rise.
      if (before.first_lba + before.sectors > placed.first_lba)
        throw EDiscError(DiscFault::BadInput,
                         image + ", line " + std::to_string(one.line) + ": track " +
                             std::to_string(one.number) + " starts at LBA " +
                             std::to_string(one.first_lba) + ", inside track " +
                             std::to_string(before.number) + " (" + std::to_string(before.sectors) +
                             " sectors from LBA " + std::to_string(before.first_lba) + ")");
    }
    layout.tracks.push_back(placed);
  }
  return layout;
}

}  // namespace

std::optional<DiscLayout> ReadGdiLayout(ImageProbe& probe) {
  // The first 512 bytes are enough to find the count line.
  if (!LooksLikeGdi(probe.image, probe.head.substr(0, 512))) return std::nullopt;
  // The text parsed is probe.head itself, not a fresh read of the file, so it has to hold the
  // whole list; one cut short would fail on a broken line or on the count.
  return LayoutOfGdi(probe.image, probe.head);
}
