#include "disc/image/cue_sheet.h"

#include <cctype>

#include "disc/image/sheet_words.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kSecondsPerMinute = 60;

struct ModeName {
  const char* name;
  TrackMode mode;
  int sector_size;
};
constexpr ModeName kModes[] = {
    {"MODE1/2352", TrackMode::Mode1Raw, int{kRawSectorSize}},
    {"MODE2/2352", TrackMode::Mode2Raw, int{kRawSectorSize}},
    {"MODE2/2336", TrackMode::Mode2Xa, int{kXaSectorSize}},
    {"MODE1/2048", TrackMode::Mode1Cooked, int{kUserDataSize}},
    {"AUDIO", TrackMode::Audio, int{kRawSectorSize}},
};

// "MM:SS:FF" as frames.
bool ParseTime(const std::string& text, int64_t* frames) {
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

std::string ShiftCueTimes(std::string_view text, const CueSheet& sheet, int first, int64_t frames) {
  std::string shifted;
  size_t copied = 0;
  size_t file = sheet.files.size();
  for (const CueTrack& track : sheet.tracks) {
    if (track.number == first) file = track.file;
    if (track.number < first || track.file != file) continue;
    for (const CueIndex& index : track.indexes) {
      shifted.append(text.substr(copied, index.time_at - copied));
      const bool quoted = text[index.time_at] == '"';
      const std::string time = CueTime(index.frames + frames);
      shifted += quoted ? '"' + time + '"' : time;
      copied = index.time_at + index.time_size;
    }
  }
  shifted.append(text.substr(copied));
  return shifted;
}

const char* TrackModeName(TrackMode mode) {
  for (const ModeName& m : kModes)
    if (m.mode == mode) return m.name;
  return "";
}

int SectorSizeOf(TrackMode mode) {
  for (const ModeName& m : kModes)
    if (m.mode == mode) return m.sector_size;
  return 0;
}

bool ParseCueSheet(std::string_view text, CueSheet* sheet, std::string* error) {
  *sheet = CueSheet{};
  if (text.size() > kMaxCueBytes) {
    *error = "a CUE sheet of more than " + std::to_string(kMaxCueBytes) + " bytes";
    return false;
  }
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
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return fail("a control character");
    std::vector<std::string> words;
    if (!SplitWords(line, &words)) return fail("a quote that is not closed");
    if (words.empty()) continue;
    const std::string keyword = AsciiUpper(words[0]);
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
      if (!sheet->tracks.empty() && track.number != sheet->tracks.back().number + 1)
        return fail("track " + words[1] + " does not follow track " +
                    std::to_string(sheet->tracks.back().number));
      bool known = false;
      for (const ModeName& m : kModes)
        if (AsciiUpper(words[2]) == m.name) {
          track.mode = m.mode;
          known = true;
        }
      if (!known) return fail("track mode " + words[2] + " is not supported");
      if (track.mode != TrackMode::Audio && sheet->files.back().type != CueFileType::Binary)
        return fail("a data track in a FILE of type " + sheet->files.back().type_name +
                    " (data is read from BINARY files only)");
      track.file = sheet->files.size() - 1;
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
      if (track.file != sheet->files.size() - 1) return fail("INDEX after another FILE");
      if (!track.indexes.empty() && (index.number != track.indexes.back().number + 1 ||
                                     index.frames < track.indexes.back().frames))
        return fail("INDEX " + words[1] + " out of order");
      if (track.indexes.empty() && index.number > 1)
        return fail("INDEX " + words[1] + " out of order");
      // The time is the line's last word.
      const size_t end_of_time = line.find_last_not_of(" \t") + 1;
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
      line_number = track.line;
      return fail("track " + std::to_string(track.number) + " has no INDEX 01");
    }
  }
  return true;
}
