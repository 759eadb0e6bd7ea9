/*
 * Reads CUE sheets into track layouts, moves the times in a sheet's text, and writes new sheets.
 * The parser checks the text line by line and keeps, with an index's time, where that time stands
 * in the text, which is what lets the shifting replace times and leave the other bytes alone. The
 * layout then goes through the sheet file by file, carrying the disc position and the gaps from
 * one to the next. The parser has settled the order of numbers and indexes by then; what depends
 * on a file's size is checked in the layout, and thrown as EDiscError.
 */
#include "disc/image/cue_sheet.h"

#include <cstdio>
#include "disc/image/disc_error.h"
#include "disc/image/ecm_file.h"
#include "disc/image/wave_file.h"
#include "io/file_system.h"

#include <cctype>

#include "disc/image/sheet_words.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kSecondsPerMinute = 60;

// "MM:SS:FF" as frames.
bool ParseTime(const std::string& text, int64_t* frames) {
  // A part has one to four digits, so the sum cannot overflow: a fifth digit is met where a ':' or
  // the end should be, and refused. "12:34:56" gives (12 * 60 + 34) * 75 + 56 = 56606 frames.
  int64_t parts[3];
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != ':')) return false;
    const size_t start = at;
    int64_t value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 4)
      value = value * 10 + (text[at++] - '0');
    if (at == start) return false;
    parts[i] = value;
  }
  if (at != text.size() || parts[1] >= kSecondsPerMinute || parts[2] >= kFramesPerSecond)
    return false;
  *frames = (parts[0] * kSecondsPerMinute + parts[1]) * kFramesPerSecond + parts[2];
  return true;
}

// A number of one or two digits in [low, high].
bool ParseSmall(const std::string& text, int low, int high, int* value) {
  // Two digits at most, so n stays below 100; "1" and "01" are the same number, "001" is refused.
  if (text.empty() || text.size() > 2) return false;
  int n = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

// The names are upper case because the sheet's word is made so before it is compared. A type of
// Other is accepted in a sheet, but its file is not opened for the layout.
constexpr struct {
  const char* name;
  CueFileType type;
} kFileTypes[] = {
    {"BINARY", CueFileType::Binary}, {"MOTOROLA", CueFileType::Motorola},
    {"WAVE", CueFileType::Wave},     {"MP3", CueFileType::Other},
    {"AIFF", CueFileType::Other},    {"FLAC", CueFileType::Other},
    {"OGG", CueFileType::Other},     {"APE", CueFileType::Other},
    {"WV", CueFileType::Other},      {"OPUS", CueFileType::Other},
};

}  // namespace

// The reverse of ParseTime, for times from zero up to below 100 minutes: each part gets exactly
// two digits. 56606 frames give "12:34:56".
std::string CueTime(int64_t frames) {
  const int64_t parts[3] = {frames / (kSecondsPerMinute * kFramesPerSecond),
                            frames / kFramesPerSecond % kSecondsPerMinute,
                            frames % kFramesPerSecond};
  std::string time;
  for (int64_t part : parts) {
    if (!time.empty()) time += ':';
    time += static_cast<char>('0' + part / 10 % 10);
    time += static_cast<char>('0' + part % 10);
  }
  return time;
}

// `sheet` must have been parsed from this same `text`, as its time_at offsets point into it. Moves
// the indexes of track `first` and of the later tracks in its file; times in another file count
// from that file's own start and stay as they are.
std::string ShiftCueTimes(std::string_view text, const CueSheet& sheet, int first, int64_t frames) {
  std::string shifted;
  size_t copied = 0;
  // No track has this file number, so nothing is moved until track `first` is met, and the text
  // comes back unchanged if it is not there.
  size_t file = sheet.files.size();
  for (const CueTrack& track : sheet.tracks) {
    if (track.number == first) file = track.file;
    if (track.number < first || track.file != file) continue;
    for (const CueIndex& index : track.indexes) {
      // Copies what lies between the last time replaced and this one. It needs the offsets to
      // rise, which they do because tracks and indexes are kept in the order they were read.
      shifted.append(text.substr(copied, index.time_at - copied));
      // time_size takes in the quotes of a quoted time, so they have to be written again.
      const bool quoted = text[index.time_at] == '"';
      const std::string time = CueTime(index.frames + frames);
      shifted += quoted ? '"' + time + '"' : time;
      copied = index.time_at + index.time_size;
    }
  }
  shifted.append(text.substr(copied));
  return shifted;
}

bool ParseCueSheet(std::string_view text, CueSheet* sheet, std::string* error) {
  *sheet = CueSheet{};
  if (text.size() > kMaxCueBytes) {
    *error = "a CUE sheet of more than " + std::to_string(kMaxCueBytes) + " bytes";
    return false;
  }
  // Kept from before the byte order mark is removed, so that time_at counts from the start of the
  // caller's text.
  const std::string_view whole = text;
  text = WithoutByteOrderMark(text);
  int line_number = 0;
  bool catalog = false;
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(line_number) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The CR of a CRLF line end goes first; a CR elsewhere is refused below as a control
    // character.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return fail("a control character");
    std::vector<std::string> words;
    if (!SplitWords(line, &words)) return fail("a quote that is not closed");
    if (words.empty()) continue;
    const std::string keyword = AsciiUpper(words[0]);
    // The number is checked but not kept in the sheet.
    if (keyword == "CATALOG") {
      // The disc's catalog number (its UPC/EAN): once, before the tracks.
      const bool digits = words.size() == 2 && words[1].size() == 13 &&
                          words[1].find_first_not_of("0123456789") == std::string::npos;
      if (!digits) return fail("CATALOG needs a catalog number of 13 digits");
      if (catalog) return fail("a second CATALOG");
      if (!sheet->tracks.empty()) return fail("CATALOG after a TRACK (it is the disc's)");
      catalog = true;
      continue;
    }
    if (IsCueInfoKeyword(keyword)) continue;
    if (keyword == "FILE") {
      if (words.size() != 3) return fail("FILE needs a name and a type");
      CueFile file;
      bool leaves = false;
      file.name = SheetFileName(words[1], &leaves);
      if (leaves)
        return fail("FILE " + words[1].substr(0, 80) +
                    " lies outside the sheet's folder, which zudrel-disc does not leave");
      if (file.name.empty()) return fail("FILE " + words[1].substr(0, 80) + " names no file");
      bool known = false;
      for (const auto& type : kFileTypes)
        if (AsciiUpper(words[2]) == type.name) {
          file.type = type.type;
          known = true;
        }
      if (!known) return fail("FILE of type " + words[2].substr(0, 40) + ", which is not known");
      file.type_name = AsciiUpper(words[2]);
      if (sheet->files.size() >= static_cast<size_t>(kMaxTracks))
        return fail("too many FILE lines");
      sheet->files.push_back(file);
      continue;
    }
    if (keyword == "TRACK") {
      if (sheet->files.empty()) return fail("TRACK before any FILE");
      CueTrack track;
      if (words.size() != 3 || !ParseSmall(words[1], 1, kMaxTracks, &track.number))
        return fail("TRACK needs a number from 1 to 99 and a mode");
      // A sheet may begin at a track other than 1, but numbers then rise by one, across FILE lines
      // too.
      if (!sheet->tracks.empty() && track.number != sheet->tracks.back().number + 1)
        return fail("track " + words[1] + " does not follow track " +
                    std::to_string(sheet->tracks.back().number));
      if (!TrackModeOfName(words[2], &track.mode))
        return fail("track mode " + words[2] + " is not supported");
      if (track.mode != TrackMode::Audio && sheet->files.back().type != CueFileType::Binary)
        return fail("a data track in a FILE of type " + sheet->files.back().type_name +
                    " (data is read from BINARY files only)");
      track.file = sheet->files.size() - 1;
      // Kept for faults found later, when the line being read is no longer this track's.
      track.line = line_number;
      sheet->tracks.push_back(track);
      continue;
    }
    if (sheet->tracks.empty()) return fail(words[0] + " before any TRACK");
    CueTrack& track = sheet->tracks.back();
    if (keyword == "INDEX") {
      CueIndex index;
      if (words.size() != 3 || !ParseSmall(words[1], 0, 99, &index.number) ||
          !ParseTime(words[2], &index.frames))
        return fail("INDEX needs a number from 0 to 99 and a time MM:SS:FF");
      // After a new FILE line a time would count from another file than the track's, so a TRACK
      // has to come first.
      if (track.file != sheet->files.size() - 1) return fail("INDEX after another FILE");
      // Numbers rise by one and times do not fall, so with a first index of 0 or 1 the layout can
      // take the front index as the track's start and never gets a negative pregap.
      if (!track.indexes.empty() && (index.number != track.indexes.back().number + 1 ||
                                     index.frames < track.indexes.back().frames))
        return fail("INDEX " + words[1] + " out of order");
      if (track.indexes.empty() && index.number > 1)
        return fail("INDEX " + words[1] + " out of order");
      // The time is the line's last word.
      const size_t end_of_time = line.find_last_not_of(" \t") + 1;
      // In "    INDEX 01 00:02:00" the last blank is at 12, so the time starts at 13 and, with its
      // end at 21, is 8 long. `line` must still be a view into `whole` for the subtraction below
      // to hold.
      const size_t time_start = line.find_last_of(" \t", end_of_time - 1) + 1;
      index.time_at = static_cast<size_t>(line.data() - whole.data()) + time_start;
      index.time_size = end_of_time - time_start;
      track.indexes.push_back(index);
      continue;
    }
    if (keyword == "PREGAP" || keyword == "POSTGAP") {
      int64_t frames = 0;
      if (words.size() != 2 || !ParseTime(words[1], &frames))
        return fail(keyword + " needs a time MM:SS:FF");
      (keyword == "PREGAP" ? track.pregap : track.postgap) = frames;
      continue;
    }
    return fail("unknown keyword " + words[0].substr(0, 40));
  }
  ++line_number;
  if (sheet->tracks.empty()) return fail("no TRACK in the sheet");
  for (const CueTrack& track : sheet->tracks) {
    bool has_start = false;
    for (const CueIndex& index : track.indexes) has_start = has_start || index.number == 1;
    if (!has_start) {
      // Points back to the TRACK line. A track gets here with no INDEX at all, or with INDEX 00
      // alone.
      line_number = track.line;
      return fail("track " + std::to_string(track.number) + " has no INDEX 01");
    }
  }
  return true;
}

namespace {

constexpr int64_t kRawBytes = int64_t{kRawSectorSize};

// The tracks of a sheet, placed in their files.
DiscLayout LayoutOfSheet(const std::string& image, const std::string& text) {
  CueSheet sheet;
  std::string error;
  if (!ParseCueSheet(text, &sheet, &error))
    throw EDiscError(DiscFault::BadInput, image + ": " + error);
  DiscLayout layout;
  layout.kind = ImageKind::CueSheet;
  const std::string folder = FolderOf(image);
  int64_t disc_frames = 0;  // where the current file starts on the disc
  int64_t gaps = 0;         // PREGAP and POSTGAP frames so far, in no file
  bool unknown = false;     // a file before this one has a length not known
  for (size_t f = 0; f < sheet.files.size(); ++f) {
    std::vector<const CueTrack*> tracks;
    for (const CueTrack& track : sheet.tracks)
      if (track.file == f) tracks.push_back(&track);
    // A FILE without tracks is not looked for, and adds nothing to the disc's length.
    if (tracks.empty()) continue;
    const CueFile& cue_file = sheet.files[f];
    // A file of another type is listed, never opened: its length is not known.
    if (cue_file.type == CueFileType::Other) {
      for (const CueTrack* track : tracks) {
        Track placed;
        placed.number = track->number;
        placed.mode = track->mode;
        placed.file = InFolder(folder, cue_file.name);
        placed.first_lba = placed.sectors = -1;
        placed.file_type = cue_file.type_name;
        layout.tracks.push_back(placed);
      }
      // Where later files start on the disc depends on this length, so their tracks get -1 as
      // first LBA as well; their sectors are still counted.
      unknown = true;
      continue;
    }
    std::string warning;
    std::string path =
        FileBesideSheet(image, folder, cue_file.name, sheet.files.size() == 1, &warning);
    // A BIN kept as ECM beside the sheet ("game.bin.ecm" for "game.bin").
    bool ecm = false;
    if (PathKindOf(path) == PathKind::Missing && cue_file.type == CueFileType::Binary) {
      std::string unused;
      const std::string coded =
          FileBesideSheet(image, folder, cue_file.name + ".ecm", false, &unused);
      if (PathKindOf(coded) != PathKind::Missing) {
        path = coded;
        ecm = true;
        // The warning was about the name just given up for the coded file.
        warning.clear();
      }
    }
    if (!warning.empty()) layout.warnings.push_back(warning);
    int64_t start_byte = 0, size = 0;
    // A plain file's size is all its layout needs: it is opened once, by
    // what reads its sectors.
    const bool plain = !ecm && cue_file.type != CueFileType::Wave;
    // The size is asked for without opening only when the file is plain; if that fails, the file
    // is opened after all.
    if (!plain || !RegularFileSize(path, &size)) {
      std::unique_ptr<TFileStreamMy> file =
          OpenImageFile(path, false, image + ": FILE " + cue_file.name + ": ");
      std::unique_ptr<TrackBytes> opened;
      if (ecm)
        opened = std::make_unique<EcmImage>(std::move(file), path);
      else
        opened = std::make_unique<FileBytes>(std::move(file));
      size = opened->Size();
      if (cue_file.type == CueFileType::Wave) {
        std::string wave_error;
        // From here start_byte is where the samples begin and size is their length, not the
        // file's, so positions below are counted from start_byte.
        if (!FindWaveSamples([&](int64_t at, int64_t count) { return BytesAt(*opened, at, count); },
                             size, &start_byte, &size, &wave_error))
          throw EDiscError(DiscFault::BadInput, path + ", " + wave_error);
        // The samples as whole sectors, the last one filled up.
        size = (size + kRawBytes - 1) / kRawBytes * kRawBytes;
      }
      opened->file().Release();
    }
    // Both stand at the INDEX 01 of the track last placed. Bytes are added up track by track
    // because sector sizes may differ within a file. With 2048-byte sectors from frame 0 and an
    // audio track with indexes at 1000 and 1150, the audio starts at 1000 * 2048 + 150 * 2352 =
    // 2400800.
    int64_t bytes = 0, frames = 0;  // a point of the file: its byte and frame
    int64_t file_frames = 0;
    for (size_t t = 0; t < tracks.size(); ++t) {
      const CueTrack& track = *tracks[t];
      const int64_t sector_size = SectorSizeOf(track.mode);
      int64_t start = 0;
      for (const CueIndex& index : track.indexes)
        if (index.number == 1) start = index.frames;
      const int64_t first = track.indexes.front().frames;
      if (first < frames)
        throw EDiscError(DiscFault::BadInput, image + ", line " + std::to_string(track.line) +
                                                  ": track " + std::to_string(track.number) +
                                                  " starts before the track before it ends");
      // The previous track's sectors run to this track's first index.
      if (t > 0) {
        // A track's length is known only once the next is read, so it is filled in here; with t >
        // 0 the last track in the layout is of this same file.
        layout.tracks.back().sectors = first - frames;
        bytes += (first - frames) * SectorSizeOf(tracks[t - 1]->mode);
      } else {
        // Frames before the first index of a file are counted in the first track's own sector
        // size.
        bytes = first * sector_size;
      }
      bytes += (start - first) * sector_size;
      frames = start;
      // A track's own PREGAP comes before its first sector, so it is added before first_lba is
      // worked out; the POSTGAP is added after, and moves later tracks only. INDEX 01 at frame
      // 1000 after a PREGAP of 150 gives LBA 1150.
      gaps += track.pregap;
      Track placed;
      placed.number = track.number;
      placed.mode = track.mode;
      placed.file = path;
      placed.offset = start_byte + bytes;
      placed.file_start = start_byte;
      placed.first_lba = unknown ? -1 : disc_frames + start + gaps;
      placed.file_type = cue_file.type_name;
      placed.coding = ecm ? FileCoding::Ecm : FileCoding::Plain;
      placed.postgap = track.postgap;
      placed.index0 = track.indexes.front().number == 0;
      if (t + 1 == tracks.size()) {
        // The last track of a file takes all that is left. A negative rest means its INDEX 01 lies
        // past the end of the file.
        const int64_t rest = size - bytes;
        if (rest < 0 || rest % sector_size != 0)
          throw EDiscError(DiscFault::BadInput,
                           image + ", line " + std::to_string(track.line) + ": FILE " +
                               cue_file.name + " holds " + std::to_string(size) + " bytes: track " +
                               std::to_string(track.number) + " (" + TrackModeName(track.mode) +
                               ") from byte " + std::to_string(bytes) +
                               " is not a whole number of " + std::to_string(sector_size) +
                               "-byte sectors");
        placed.sectors = rest / sector_size;
        file_frames = start + placed.sectors;
      }
      gaps += track.postgap;
      layout.tracks.push_back(placed);
    }
    // The frames the file really holds; the gaps are kept apart because they are in no file.
    disc_frames += file_frames;
  }
  return layout;
}

}  // namespace

std::optional<DiscLayout> ReadCueLayout(ImageProbe& probe) {
  if (!LooksLikeCueSheet(probe.head.substr(0, 512))) return std::nullopt;
  DiscLayout layout = LayoutOfSheet(probe.image, probe.head);
  // The whole text goes with the layout, so the offsets of a later parse of it fit.
  layout.sheet = probe.head;
  return layout;
}

// Call it before the tracks of that file: ParseCueSheet refuses a TRACK with no FILE above it. The
// name goes between the quotes as given.
void CueSheetText::File(const std::string& name) { text_ += "FILE \"" + name + "\" BINARY\r\n"; }

// `pregap` and `postgap` are lengths that no file holds, and zero writes no line. `index0` is a
// place in the file, where 0 is a real time, so its absence needs an empty optional.
void CueSheetText::Track(int number, TrackMode mode, int64_t pregap, std::optional<int64_t> index0,
                         int64_t index1, int64_t postgap) {
  char line[64];
  std::snprintf(line, sizeof line, "  TRACK %02d %s\r\n", number, TrackModeName(mode));
  text_ += line;
  if (pregap > 0) text_ += "    PREGAP " + CueTime(pregap) + "\r\n";
  if (index0) text_ += "    INDEX 00 " + CueTime(*index0) + "\r\n";
  text_ += "    INDEX 01 " + CueTime(index1) + "\r\n";
  if (postgap > 0) text_ += "    POSTGAP " + CueTime(postgap) + "\r\n";
}
