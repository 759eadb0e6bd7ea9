/*
 * Turns a CloneCD control file into the track layout of its raw image. The reader looks for the
 * heading in the first 512 bytes and answers nothing without it; after that a fault is thrown as
 * EDiscError. The parser collects number, mode and index LBAs and checks their order, and the
 * layout relies on that order when it subtracts one LBA from another. Of the .img it needs just
 * the size, as an LBA times 2352 is a byte offset.
 */
#include "disc/image/clone_cd.h"
#include "disc/image/disc_error.h"
#include "io/file_system.h"
#include "sector/sector_format.h"

#include <cctype>

#include "disc/image/sheet_words.h"
#include "sector/image_look.h"

namespace {

// The most sectors a CD can hold (100 minutes), as a bound on every LBA.
constexpr int64_t kMaxLba = int64_t{100} * 60 * 75;

}  // namespace

// Line ends count as white space here, so blank lines may stand before the heading; its case does
// not matter.
bool LooksLikeCloneCd(std::string_view head) {
  head = WithoutByteOrderMark(head);
  while (!head.empty() && std::isspace(static_cast<unsigned char>(head.front())))
    head.remove_prefix(1);
  return AsciiUpper(std::string(head.substr(0, 9))) == "[CLONECD]";
}

bool ParseCloneCd(std::string_view text, CloneCdSheet* sheet, std::string* error) {
  *sheet = CloneCdSheet{};
  if (text.size() > kMaxCueBytes) {
    *error = "a control file of more than " + std::to_string(kMaxCueBytes) + " bytes";
    return false;
  }
  int line_number = 0;
  const auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(line_number) + ": " + what;
    return false;
  };
  if (!LooksLikeCloneCd(text)) {
    line_number = 1;
    return fail("no [CloneCD] section");
  }
  text = WithoutByteOrderMark(text);
  CloneCdTrack* track = nullptr;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    const std::string line = Trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      track = nullptr;
      const std::string section = AsciiUpper(line);
      if (section.compare(0, 7, "[TRACK ") != 0) continue;
      int64_t number = 0;
      // The ']' is tested first: with it there the section has at least 8 characters, so size() -
      // 8 cannot wrap. "[TRACK 12]" has 10, which leaves 2 from position 7: "12".
      if (section.back() != ']' ||
          !ParseNumber(Trimmed(section.substr(7, section.size() - 8)), 1, kMaxTracks, &number))
        return fail("a track section needs a number from 1 to 99");
      // The first track may have a number other than 1; from there numbers rise by one, so a
      // repeated section is refused too.
      if (!sheet->tracks.empty() && number != sheet->tracks.back().number + 1)
        return fail("track " + std::to_string(number) + " does not follow track " +
                    std::to_string(sheet->tracks.back().number));
      // INDEX 1 starts as -1, not as the struct's 0, so that the check after the loop can tell a
      // missing one from one at LBA 0. The pointer is taken again after the push, which may move
      // the tracks.
      sheet->tracks.push_back({static_cast<int>(number), TrackMode::Audio, -1, -1});
      track = &sheet->tracks.back();
      continue;
    }
    if (!track) continue;  // the other sections say nothing about the tracks' places
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return fail("a line without '='");
    const std::string key = AsciiUpper(Trimmed(line.substr(0, equals)));
    const std::string value = Trimmed(line.substr(equals + 1));
    int64_t number = 0;
    if (key == "MODE") {
      if (!ParseNumber(value, 0, 2, &number)) return fail("MODE must be 0, 1 or 2");
      track->mode = number == 0   ? TrackMode::Audio
                    : number == 1 ? TrackMode::Mode1Raw
                                  : TrackMode::Mode2Raw;
    } else if (key == "INDEX 0" || key == "INDEX 1") {
      if (!ParseNumber(value, 0, kMaxLba, &number)) return fail(key + " needs an LBA of the disc");
      (key == "INDEX 0" ? track->index0 : track->index1) = number;
    }
  }
  // One past the last line, for a fault that belongs to no single line.
  ++line_number;
  if (sheet->tracks.empty()) return fail("no [TRACK] section");
  for (size_t t = 0; t < sheet->tracks.size(); ++t) {
    const CloneCdTrack& one = sheet->tracks[t];
    if (one.index1 < 0) return fail("track " + std::to_string(one.number) + " has no INDEX 1");
    if (one.index0 > one.index1)
      return fail("track " + std::to_string(one.number) + " has its INDEX 0 after its INDEX 1");
    // A track may start right at the INDEX 1 of the one before, which then has no sectors, but no
    // earlier: the layout's count would be negative.
    if (t > 0 && (one.index0 >= 0 ? one.index0 : one.index1) < sheet->tracks[t - 1].index1)
      return fail("track " + std::to_string(one.number) + " starts before the track before it");
  }
  return true;
}

namespace {

constexpr int64_t kRawBytes = int64_t{kRawSectorSize};

// The tracks of a CloneCD image: its control file, and the .img of its base
// name beside it.
DiscLayout LayoutOfCloneCd(const std::string& image, const std::string& text) {
  CloneCdSheet sheet;
  std::string error;
  if (!ParseCloneCd(text, &sheet, &error))
    throw EDiscError(DiscFault::BadInput, image + ": " + error);
  std::string warning;
  const std::string path =
      FileBesideSheet(image, FolderOf(image), BaseNameOf(StemOf(image)) + ".img", false, &warning);
  const int64_t size = OpenImageFile(path, false, image + ": ")->Size();
  if (size % kRawBytes != 0)
    throw EDiscError(DiscFault::BadInput, path + ": " + std::to_string(size) +
                                              " bytes, not a whole number of 2352-byte sectors");
  DiscLayout layout;
  layout.kind = ImageKind::CloneCd;
  for (size_t t = 0; t < sheet.tracks.size(); ++t) {
    const CloneCdTrack& one = sheet.tracks[t];
    // The last track runs to the end of the image, another to the next one's INDEX 0, or its INDEX
    // 1 without one. With track 1 at 0 and track 2's indexes at 300 and 450, track 1 has 300
    // sectors and track 2 begins at byte 450 * 2352 = 1058400.
    int64_t end = size / kRawBytes;
    if (t + 1 < sheet.tracks.size()) {
      const CloneCdTrack& next = sheet.tracks[t + 1];
      end = next.index0 >= 0 ? next.index0 : next.index1;
    }
    // The first test catches a next track placed past the image, the second a last track that
    // begins there.
    if (end > size / kRawBytes || one.index1 > end)
      throw EDiscError(DiscFault::BadInput, image + ": track " + std::to_string(one.number) +
                                                " lies past the end of " + path + " (" +
                                                std::to_string(size / kRawBytes) + " sectors)");
    Track placed;
    placed.number = one.number;
    placed.mode = one.mode;
    placed.first_lba = one.index1;
    placed.sectors = end - one.index1;
    placed.file = path;
    placed.offset = one.index1 * kRawBytes;
    layout.tracks.push_back(placed);
  }
  return layout;
}

}  // namespace

std::optional<DiscLayout> ReadCloneCdLayout(ImageProbe& probe) {
  if (!LooksLikeCloneCd(probe.head.substr(0, 512))) return std::nullopt;
  return LayoutOfCloneCd(probe.image, probe.head);
}
