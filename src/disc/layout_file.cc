/*
 * Turns the description of a dumped disc image into JSON text and back, and describes an ISO 9660
 * file system as JSON. LayoutText writes a DumpLayout; ParseLayout reads one and refuses, through
 * Bad, a layout whose tracks do not follow each other or whose runs do not cover each BIN sector
 * once. The file-system part is carried as JSON text, which FirstDifference compares with a
 * description that DescribeFileSystem makes from sectors. SectorOfBlock and its companions
 * translate between volume blocks and BIN sectors by the tracks, so ParseLayout reads those before
 * it checks file extents.
 */
#include "disc/layout_file.h"

#include <algorithm>
#include <cstdio>

#include "disc/image/sha1.h"
#include "disc/journal/json_text.h"
#include "io/file_system.h"
#include "ls/listing.h"
#include "sector/byte_order.h"

namespace {

using Json = nlohmann::ordered_json;

// A bound on any sector number or count a layout gives (the BIN's own
// count is bounded by MaxLayoutSectors).
constexpr int64_t kMaxLayoutSectors = int64_t{1} << 31;

// Takes exactly two lower-case digits a byte: "1f" gives 1 << 4 | 15 = 31, while "1F" is refused.
// On failure the bytes before the bad digit are already written, so a caller must not use them.
bool FromHex(const std::string& text, uint8_t* bytes, size_t count) {
  if (text.size() != 2 * count) return false;
  const auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < count; ++i) {
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// Bytes as text: printable ASCII as it is, every other byte (and the
// backslash) as \xNN, so that the text is lossless whatever the bytes.
std::string Escaped(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      // An escape is four characters and the terminator, such as \x0a, so eight bytes hold it.
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      text += code;
    }
  }
  return text;
}

// Walks the text one character at a time: the lead byte gives the number of bytes that must
// follow, and each of those must start with the bits 10.
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    // For example, 0xC3 >> 5 is 6, so one byte follows. A byte from 0x80 to 0xBF fits no lead
    // pattern and gets 9, the mark for a bad lead.
    const size_t more = byte < 0x80         ? 0
                        : (byte >> 5) == 6  ? 1
                        : (byte >> 4) == 14 ? 2
                        : (byte >> 3) == 30 ? 3
                                            : 9;
    // The last following byte must lie inside the text: a two-byte character at 0 passes in a text
    // of 2 bytes (1 >= 2 is false) and fails in one of 1. The added 1 keeps the test from refusing
    // a single-byte character.
    if (more == 9 || i + more >= text.size() + (more == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<uint8_t>(text[i + k]) >> 6) != 2) return false;
    i += more + 1;
  }
  return true;
}

// A field of text, its trailing blanks dropped.
std::string TextField(const uint8_t* bytes, size_t count) {
  while (count > 0 && bytes[count - 1] == ' ') --count;
  return Escaped(bytes, count);
}

// A directory record's date: seven bytes, years from 1900 to the offset
// from Greenwich in quarter hours.
std::string RecordDate(const uint8_t* date) {
  char text[48];
  // The byte is signed: 36 gives 540 minutes, shown as +09:00, and 0xEC is -20, which gives -300
  // minutes, shown as -05:00.
  const int offset = static_cast<int8_t>(date[6]) * 15;
  // The sign is printed apart from the hours because an offset under one hour would lose it: -30
  // minutes must read -00:30, and its hour is 0.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d:%02d", 1900 + date[0],
                date[1], date[2], date[3], date[4], date[5], offset < 0 ? '-' : '+',
                (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
  return text;
}

// A volume descriptor's date: 16 digits and the offset.
std::string VolumeDate(const uint8_t* date) {
  // The offset follows in plain minutes, not as hours and minutes as in RecordDate: a byte of 36
  // adds " 540".
  return Escaped(date, 16) + " " + std::to_string(static_cast<int8_t>(date[16]) * 15);
}

// Being noreturn, it lets the checks below go straight on to use the value they have just tested.
[[noreturn]] void Bad(const std::string& what) { throw ELayoutError(what); }

// Returns a reference into `object`, so the parsed document must outlive it. The type is tested
// first so that a value of the wrong kind gets its own message rather than one about a missing
// name.
const Json& Field(const Json& object, const char* name, const std::string& where) {
  if (!object.is_object()) Bad(where + " is not an object");
  const auto found = object.find(name);
  if (found == object.end()) Bad(where + " has no \"" + name + "\"");
  return *found;
}

// Both bounds are inclusive.
int64_t Number(const Json& object, const char* name, const std::string& where, int64_t low,
               int64_t high) {
  const Json& value = Field(object, name, where);
  if (!value.is_number_integer()) Bad(where + "." + name + " is not a whole number");
  // An unsigned JSON number too large for int64_t turns negative here (2^64 - 1 becomes -1) and
  // then falls below `low`, which is 0 or more for each caller.
  const int64_t number = value.get<int64_t>();
  if (number < low || number > high)
    Bad(where + "." + name + " is " + std::to_string(number) + ", outside " + std::to_string(low) +
        " to " + std::to_string(high));
  return number;
}

std::string Text(const Json& object, const char* name, const std::string& where) {
  const Json& value = Field(object, name, where);
  if (!value.is_string()) Bad(where + "." + name + " is not a string");
  return value.get<std::string>();
}

// The length is bounded here, before a caller loops over the entries or copies them.
const Json& ListField(const Json& object, const char* name, const std::string& where) {
  const Json& value = Field(object, name, where);
  if (!value.is_array()) Bad(where + "." + name + " is not a list");
  if (value.size() > kMaxLayoutEntries) Bad(where + "." + name + " is longer than the most read");
  return value;
}

Subheader SubheaderOf(const Json& value, const std::string& where) {
  Subheader bytes{};
  if (!value.is_string() || !FromHex(value.get<std::string>(), bytes.data(), bytes.size()))
    Bad(where + " is not 16 hexadecimal digits");
  return bytes;
}

// `raw` overrides `build`: a raw run's build is not written, and RunOf leaves it as SectorRun
// starts it.
const char* BuildName(SectorBuild build, bool raw) {
  if (raw) return "raw";
  switch (build) {
    case SectorBuild::Mode1: return "mode1";
    case SectorBuild::Form1: return "form1";
    case SectorBuild::Form2: return "form2";
    case SectorBuild::Plain: return "plain";
  }
  return "";
}

// Inverts BuildName by asking it for each build's name, so the spellings stand in one place. A new
// build must be added to this list as well, or its name can be written but not read. `*build` is
// set only for a known name other than "raw".
bool BuildOfName(const std::string& name, SectorBuild* build, bool* raw) {
  *raw = name == "raw";
  if (*raw) return true;
  for (SectorBuild each :
       {SectorBuild::Mode1, SectorBuild::Form1, SectorBuild::Form2, SectorBuild::Plain})
    if (name == BuildName(each, false)) {
      *build = each;
      return true;
    }
  return false;
}

// Inverts FormName in the same way; `*form` stays as it was when no name matches.
bool FormOfName(const std::string& name, FileForm* form) {
  for (FileForm each : {FileForm::Data, FileForm::Form1, FileForm::Form2, FileForm::Audio,
                        FileForm::Link, FileForm::Device, FileForm::Directory})
    if (name == FormName(each)) {
      *form = each;
      return true;
    }
  return false;
}

// Writes only the keys that mean something for the run's kind and build. RunOf tells the kind by
// which of "file", "blob" and "zero" is there, so exactly one of them is written.
Json RunJson(const SectorRun& run) {
  Json json{{"sector", run.sector}, {"sectors", run.sectors}};
  switch (run.kind) {
    case RunKind::File:
      json["file"] = run.path;
      json["offset"] = run.offset;
      json["bytes"] = run.bytes;
      break;
    case RunKind::Blob: json["blob"] = run.path; break;
    case RunKind::Zero: json["zero"] = true; break;
  }
  json["build"] = BuildName(run.build, run.raw);
  if (!run.raw && (run.build == SectorBuild::Form1 ||
                   (run.build == SectorBuild::Form2 && run.kind == RunKind::Zero)))
    json["subheader"] = HexOf(run.subheader.data(), run.subheader.size());
  // Only a false value is written; without the key, RunOf keeps the value SectorRun starts with.
  if (run.kind == RunKind::Zero && run.build == SectorBuild::Form2 && !run.edc) json["edc"] = false;
  if (!run.subheaders.empty()) {
    Json list = Json::array();
    // Each entry is a pair of the sector's place within the run and its eight bytes as 16 digits,
    // the form that `place` and SubheaderOf take apart again.
    for (const auto& [at, bytes] : run.subheaders) list.push_back({at, HexOf(bytes.data(), 8)});
    json["subheaders"] = list;
  }
  if (!run.kept.empty()) {
    Json list = Json::array();
    for (const auto& [at, kept] : run.kept) list.push_back({at, kept});
    json["kept"] = list;
  }
  return json;
}

// Checks what one run can show by itself; whether it joins its neighbours and ends inside the BIN
// is for ParseLayout. The build is read first because the bound on "bytes" depends on it.
SectorRun RunOf(const Json& json, const std::string& where, int sector_size) {
  SectorRun run;
  run.sector = Number(json, "sector", where, 0, kMaxLayoutSectors);
  run.sectors = Number(json, "sectors", where, 1, kMaxLayoutSectors);
  const std::string build = Text(json, "build", where);
  if (!BuildOfName(build, &run.build, &run.raw))
    Bad(where + ".build is \"" + build.substr(0, 40) +
        "\": none of mode1, form1, form2, plain, raw");
  // Plain belongs to 2048-byte sectors and the other builds to larger ones, so exactly one of the
  // two tests being true is an error: form1 with 2048 and plain with 2352 are both refused. A raw
  // run fits any size.
  if (run.raw ? false : (run.build == SectorBuild::Plain) != (sector_size == 2048))
    Bad(where + ".build is " + build + ", which a BIN of " + std::to_string(sector_size) +
        "-byte sectors does not hold");
  // The first key found decides: "file" goes before "blob", and "blob" before "zero".
  if (json.contains("file")) {
    run.kind = RunKind::File;
    run.path = Text(json, "file", where);
    run.offset = Number(json, "offset", where, 0, kMaxLayoutSectors * 2352);
    // A file may give fewer bytes than the run's sectors can hold, but not more.
    run.bytes = Number(json, "bytes", where, 0,
                       run.sectors * static_cast<int64_t>(BuildDataSize(run.build)));
  } else if (json.contains("blob")) {
    run.kind = RunKind::Blob;
    run.path = Text(json, "blob", where);
    if (run.path.compare(0, 6, "blobs/") != 0 && run.path.compare(0, 7, "tracks/") != 0)
      Bad(where + ".blob is not in blobs/ or tracks/");
  } else if (json.contains("zero")) {
    run.kind = RunKind::Zero;
  } else {
    Bad(where + " has no \"file\", \"blob\" or \"zero\"");
  }
  if (run.raw && run.kind != RunKind::Blob) Bad(where + " is raw, which only a blob is");
  // A zero run has no path to check. The others name a file in the dump's folder, so an absolute
  // path or one with ".." is refused here, before anything opens it.
  if (run.kind != RunKind::Zero && !NameInsideFolder(run.path))
    Bad(where + " names \"" + run.path.substr(0, 200) + "\", which is no plain name inside DIR");
  if (json.contains("subheader"))
    run.subheader = SubheaderOf(json["subheader"], where + ".subheader");
  if (json.contains("edc")) {
    if (!json["edc"].is_boolean()) Bad(where + ".edc is not true or false");
    run.edc = json["edc"].get<bool>();
  }
  // Checks the part that both lists share and returns the sector, counted from the run's start: a
  // run of 10 sectors takes 0 to 9. Since it insists on two elements, the callers below may read
  // the second without asking.
  const auto place = [&](const Json& entry, const std::string& at) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_integer())
      Bad(at + " is not a pair [sector in the run, ...]");
    const int64_t n = entry[0].get<int64_t>();
    if (n < 0 || n >= run.sectors)
      Bad(at + " names sector " + std::to_string(n) + " of a run of " +
          std::to_string(run.sectors));
    return n;
  };
  if (json.contains("subheaders")) {
    const Json& list = ListField(json, "subheaders", where);
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string at = where + ".subheaders[" + std::to_string(i) + "]";
      const int64_t n = place(list[i], at);
      run.subheaders.emplace_back(n, SubheaderOf(list[i][1], at));
    }
  }
  if (json.contains("kept")) {
    const Json& list = ListField(json, "kept", where);
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string at = where + ".kept[" + std::to_string(i) + "]";
      const int64_t n = place(list[i], at);
      // Only the sign can be judged here: how many sectors blobs/kept.bin holds is not in the
      // text.
      if (!list[i][1].is_number_integer() || list[i][1].get<int64_t>() < 0)
        Bad(at + " names no sector of blobs/kept.bin");
      run.kept.emplace_back(n, list[i][1].get<int64_t>());
    }
  }
  // Each sector must be greater than the one before, which rules out a wrong order and a repeat in
  // one test: 3, 5, 5 fails at the second 5. Lists of no or one entry pass.
  const auto ordered = [](const auto& list) {
    for (size_t i = 1; i < list.size(); ++i)
      if (list[i].first <= list[i - 1].first) return false;
    return true;
  };
  if (!ordered(run.subheaders) || !ordered(run.kept))
    Bad(where + " lists its sectors out of order, or one twice");
  return run;
}

}  // namespace

// For 2048-byte sectors the bound is 4194304 sectors, or 8 GiB; the other sizes get 600000, which
// at 2352 bytes is about 1.4 GB.
int64_t MaxLayoutSectors(int sector_size) {
  return sector_size == static_cast<int>(kIsoBlockSize) ? int64_t{1} << 22 : 600000;
}

// A name with a backslash is escaped even when it is UTF-8, so a backslash in the result is the
// mark of an escaped name: a\b becomes a\x5cb and cannot be confused with a name left as it is.
std::string LayoutName(const std::string& name) {
  if (IsUtf8(name) && name.find('\\') == std::string::npos) return name;
  return Escaped(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

// Looks at each part between slashes, so "tracks/../x" fails at its second part although the whole
// starts inside the folder. It judges the text alone and asks the disk nothing, so links are not
// considered.
bool NameInsideFolder(const std::string& name) {
  if (name.empty() || name.size() > kMaxPathBytes || name.front() == '/' ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return false;
  size_t at = 0;
  for (;;) {
    const size_t slash = name.find('/', at);
    // For the last part `slash` is npos, which as a length takes the rest of the name.
    const std::string part = name.substr(at, slash == std::string::npos ? slash : slash - at);
    if (!NameFitsPlatform(part) || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

// Keys come out in the order they are set here, since the JSON type keeps insertion order.
// ParseLayout reads the same names, so a key changed here must change there too.
std::string LayoutText(const DumpLayout& layout) {
  Json json;
  json["version"] = kLayoutVersion;
  json["image"] = layout.image;
  json["sector_size"] = layout.sector_size;
  json["sectors"] = layout.sectors;
  Json tracks = Json::array();
  for (const LayoutTrack& track : layout.tracks) {
    // "index0" is put in as null and filled in below, because ParseLayout requires the key even
    // for a track without that index.
    Json entry{{"number", track.number},
               {"mode", TrackModeName(track.mode)},
               {"first_lba", track.first_lba},
               {"pregap", track.pregap},
               {"index0", nullptr},
               {"index1", track.index1},
               {"postgap", track.postgap}};
    if (track.index0) entry["index0"] = *track.index0;
    tracks.push_back(entry);
  }
  json["tracks"] = tracks;
  json["fs_sector"] = layout.fs_sector;
  json["fs_blocks"] = layout.fs_blocks;
  // "fs_first" goes with "gd_rom": ParseLayout demands it when that is true and does not read it
  // otherwise.
  if (layout.gd_rom) {
    json["gd_rom"] = true;
    json["fs_first"] = layout.fs_first;
  }
  if (layout.dvd) json["dvd"] = true;
  // The description is held as text and parsed here, so that it is nested as an object rather than
  // written as one long string.
  json["file_system"] = Json::parse(layout.file_system);
  Json files = Json::array();
  for (const LayoutFile& file : layout.files) {
    Json entry{{"path", file.path}, {"record", file.record}, {"form", FormName(file.form)}};
    // Null stands for a file with no copy in the dump; ParseLayout then leaves the name empty, so
    // the two directions agree.
    entry["file"] = file.file.empty() ? Json() : Json(file.file);
    if (!file.why.empty()) entry["why"] = file.why;
    entry["size"] = file.size;
    Json extents = Json::array();
    for (const auto& [lba, size] : file.extents) extents.push_back({lba, size});
    entry["extents"] = extents;
    files.push_back(entry);
  }
  json["files"] = files;
  Json runs = Json::array();
  for (const SectorRun& run : layout.runs) runs.push_back(RunJson(run));
  json["runs"] = runs;
  // Names are kept as UTF-8 where they are; a dump leaves any other out of
  // files/, so the text is exact.
  return JsonText(json);
}

// The order of the checks matters: the sector size bounds the sector count, the count bounds the
// tracks, and the extents need the tracks and the volume's bounds. A broken rule throws
// ELayoutError, so no half-checked layout is returned.
DumpLayout ParseLayout(const std::string& text) {
  // The size is tested before parsing, which would build the whole document in memory.
  if (static_cast<int64_t>(text.size()) > kMaxLayoutBytes)
    Bad("layout.json is larger than " + std::to_string(kMaxLayoutBytes >> 20) + " MiB");
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::exception& failure) {
    Bad(std::string("layout.json is no JSON: ") + failure.what());
  }
  DumpLayout layout;
  // The version comes before any other field, so a layout of another version is refused for that
  // and not for a field it may lack.
  const int64_t version = Number(json, "version", "layout", 0, 1 << 30);
  if (version != kLayoutVersion)
    Bad("layout.json is of version " + std::to_string(version) + "; this zudrel-disc reads " +
        std::to_string(kLayoutVersion));
  if (json.contains("image") && json["image"].is_string()) layout.image = json["image"];
  layout.sector_size = static_cast<int>(Number(json, "sector_size", "layout", 2048, 2352));
  if (layout.sector_size != 2048 && layout.sector_size != 2336 && layout.sector_size != 2352)
    Bad("layout.sector_size is " + std::to_string(layout.sector_size) +
        ": none of 2048, 2336, 2352");
  // What build writes is bounded by a disc's size, whatever the runs say.
  layout.sectors = Number(json, "sectors", "layout", 1, MaxLayoutSectors(layout.sector_size));
  const Json& tracks = ListField(json, "tracks", "layout");
  if (tracks.empty() || tracks.size() > 99) Bad("layout.tracks holds 1 to 99 tracks");
  for (size_t t = 0; t < tracks.size(); ++t) {
    const std::string where = "layout.tracks[" + std::to_string(t) + "]";
    LayoutTrack track;
    track.number = static_cast<int>(Number(tracks[t], "number", where, 1, 99));
    const std::string mode = Text(tracks[t], "mode", where);
    if (!TrackModeOfName(mode, &track.mode)) Bad(where + ".mode is no track mode");
    if (SectorSizeOf(track.mode) != layout.sector_size)
      Bad(where + ".mode is " + mode + ", whose sectors are not the BIN's");
    track.first_lba = Number(tracks[t], "first_lba", where, 0, kMaxLayoutSectors);
    // 99 minutes of 60 seconds at 75 frames each: 445500 frames.
    constexpr int64_t kDiscFrames = int64_t{99} * 60 * 75;
    track.pregap = Number(tracks[t], "pregap", where, 0, kDiscFrames);
    track.postgap = Number(tracks[t], "postgap", where, 0, kDiscFrames);
    track.index1 = Number(tracks[t], "index1", where, 0, layout.sectors - 1);
    if (!Field(tracks[t], "index0", where).is_null())
      track.index0 = Number(tracks[t], "index0", where, 0, track.index1);
    // A track starts at its index 0 where it has one, else at index 1.
    const int64_t start = track.index0 ? *track.index0 : track.index1;
    // The first track must start at sector 0. Each later one must have the next number and start
    // no earlier than the index 1 before it: after track 1 with index 1 at 150, track 2 may start
    // at 150 but not at 149.
    if (t == 0 ? start != 0 && track.index1 != 0
               : track.number != layout.tracks.back().number + 1 ||
                     start < layout.tracks.back().index1)
      Bad(where + " does not follow the track before it");
    layout.tracks.push_back(track);
  }
  // The count itself is allowed: the volume then starts where the BIN ends, and outside a GD-ROM
  // layout its block count can only be 0.
  layout.fs_sector = Number(json, "fs_sector", "layout", 0, layout.sectors);
  if (json.contains("gd_rom")) {
    if (!json["gd_rom"].is_boolean()) Bad("layout.gd_rom is not true or false");
    layout.gd_rom = json["gd_rom"].get<bool>();
  }
  if (json.contains("dvd")) {
    if (!json["dvd"].is_boolean()) Bad("layout.dvd is not true or false");
    layout.dvd = json["dvd"].get<bool>();
  }
  if (layout.dvd && (layout.gd_rom || layout.sector_size != 2048 || layout.tracks.size() != 1))
    Bad("layout.dvd is true for a disc that is not one track of 2048-byte sectors");
  // With "gd_rom", "fs_first" and "fs_blocks" are the first block number and the one past the
  // last, not a start and a length: 1000 and 1500 mean 500 blocks. Otherwise blocks count from 0
  // at fs_sector and must fit in the rest of the BIN.
  if (layout.gd_rom) {
    layout.fs_first = Number(json, "fs_first", "layout", 0, kMaxLayoutSectors);
    layout.fs_blocks = Number(json, "fs_blocks", "layout", layout.fs_first, kMaxLayoutSectors);
  } else {
    layout.fs_blocks = Number(json, "fs_blocks", "layout", 0, layout.sectors - layout.fs_sector);
  }
  // Put back into compact text, the form FirstDifference parses.
  layout.file_system = JsonLine(Field(json, "file_system", "layout"));
  const Json& files = ListField(json, "files", "layout");
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string where = "layout.files[" + std::to_string(f) + "]";
    LayoutFile file;
    file.path = Text(files[f], "path", where);
    file.record = Text(files[f], "record", where);
    const std::string form = Text(files[f], "form", where);
    if (!FormOfName(form, &file.form)) Bad(where + ".form is no form of a file");
    if (!Field(files[f], "file", where).is_null()) {
      file.file = Text(files[f], "file", where);
      if (!NameInsideFolder(file.file))
        Bad(where + " names \"" + file.file.substr(0, 200) +
            "\", which is no plain name inside DIR");
    }
    if (files[f].contains("why") && files[f]["why"].is_string()) file.why = files[f]["why"];
    file.size = Number(files[f], "size", where, 0, kMaxLayoutSectors * 2352);
    const Json& extents = ListField(files[f], "extents", where);
    for (size_t e = 0; e < extents.size(); ++e) {
      const Json& extent = extents[e];
      if (!extent.is_array() || extent.size() != 2 || !extent[0].is_number_integer() ||
          !extent[1].is_number_integer() || extent[0].get<int64_t>() < 0 ||
          extent[1].get<int64_t>() < 0 || extent[1].get<int64_t>() > UINT32_MAX)
        Bad(where + ".extents[" + std::to_string(e) + "] is not [block, bytes]");
      // Rounds up to whole blocks: 2048 bytes take 1, 2049 take 2, and 0 take none.
      const int64_t first = extent[0].get<int64_t>(),
                    blocks = (extent[1].get<int64_t>() + 2047) / 2048;
      // An empty extent is spared the second test, since SectorsOfBlocks needs a count of at least
      // 1. For the others that test also refuses an extent whose blocks do not lie in one piece in
      // the BIN.
      if (first + blocks > layout.fs_blocks ||
          (blocks > 0 && SectorsOfBlocks(layout, first, blocks) < 0))
        Bad(file.path.substr(0, 200) + ": its record lies outside the volume (block " +
            std::to_string(extent[0].get<int64_t>()) + ", the volume has " +
            std::to_string(layout.fs_blocks) + ")");
      file.extents.emplace_back(extent[0].get<int64_t>(), extent[1].get<int64_t>());
    }
    layout.files.push_back(std::move(file));
  }
  const Json& runs = ListField(json, "runs", "layout");
  // `next` is the first sector no run has covered yet. If a run of 16 sectors starts at 0, it
  // becomes 16: a second run at 15 would take a sector twice, and one at 17 would leave a gap.
  int64_t next = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::string where = "layout.runs[" + std::to_string(r) + "]";
    SectorRun run = RunOf(runs[r], where, layout.sector_size);
    if (run.sector < next)
      Bad("sector " + std::to_string(run.sector) + " is taken twice: by " + where +
          " and the run before it");
    if (run.sector > next)
      Bad("sectors " + std::to_string(next) + " to " + std::to_string(run.sector - 1) +
          " are in no run (" + where + " starts after them)");
    // Comparing with what is left also refuses a run that starts right at the BIN's end, as
    // nothing is left there and a run has at least one sector.
    if (run.sectors > layout.sectors - run.sector)
      Bad(where + " ends after the BIN's " + std::to_string(layout.sectors) + " sectors");
    next = run.sector + run.sectors;
    layout.runs.push_back(std::move(run));
  }
  // Catches runs that stop early, and an empty list too: `next` is then still 0 and the BIN has at
  // least one sector.
  if (next != layout.sectors)
    Bad("the runs end at sector " + std::to_string(next) + ", the BIN has " +
        std::to_string(layout.sectors));
  return layout;
}

// Returns -1 for a block outside the volume or, on a GD-ROM, one that no track holds. Elsewhere
// the volume lies in one piece from fs_sector, so an addition is enough.
int64_t SectorOfBlock(const DumpLayout& layout, int64_t block) {
  if (!layout.gd_rom) return block >= 0 && block < layout.fs_blocks ? layout.fs_sector + block : -1;
  if (block < layout.fs_first || block >= layout.fs_blocks) return -1;
  for (size_t t = 0; t < layout.tracks.size(); ++t) {
    const LayoutTrack& track = layout.tracks[t];
    // A track's blocks reach up to the next track's index 1, so sectors between that track's index
    // 0 and index 1 still count with this one.
    const int64_t end = t + 1 < layout.tracks.size() ? layout.tracks[t + 1].index1 : layout.sectors;
    // With first_lba 1000 and index 1 at sector 150, block 1010 is sector 160.
    if (block >= track.first_lba && block - track.first_lba < end - track.index1)
      return track.index1 + block - track.first_lba;
  }
  return -1;
}

// Gives the first sector when the blocks lie in one piece, else -1. Only the two ends are looked
// up: five blocks must end four sectors after they start. A last block outside the volume gives
// -1, which makes the distance negative and fails the same test. `count` must be at least 1.
int64_t SectorsOfBlocks(const DumpLayout& layout, int64_t block, int64_t count) {
  const int64_t first = SectorOfBlock(layout, block),
                last = SectorOfBlock(layout, block + count - 1);
  return first >= 0 && last - first == count - 1 ? first : -1;
}

// Needs at least one track, as ParseLayout guarantees. The tracks are in order, so the last one
// that starts at or before the sector holds it, and the loop runs to the end to find it. A sector
// before index 1 gets an address below first_lba: with first_lba 1000 and index 1 at 150, sector
// 140 is 990.
int64_t LbaOfSector(const DumpLayout& layout, int64_t sector) {
  const LayoutTrack* holder = &layout.tracks.front();
  for (const LayoutTrack& track : layout.tracks)
    if ((track.index0 ? *track.index0 : track.index1) <= sector) holder = &track;
  return holder->first_lba + sector - holder->index1;
}

// Describes the volume descriptors with their path tables first, then the directory trees. Text
// from the disc is escaped, so unprintable bytes survive as text. Key names and number forms must
// stay as they are, or FirstDifference will report a change against layouts already written.
nlohmann::ordered_json DescribeFileSystem(BlockSource& source) {
  Json json;
  const VolumeDescriptors descriptors = ReadVolumeDescriptors(source);
  Json volumes = Json::array();
  std::vector<uint8_t> block(kIsoBlockSize);
  for (size_t v = 0; v < descriptors.volumes.size(); ++v) {
    const uint8_t* d = descriptors.volumes[v].data();
    Json volume{{"lba", descriptors.lbas[v]},
                {"type", d[0]},
                {"joliet", IsJolietDescriptor(d)},
                {"system", TextField(d + 8, 32)},
                {"volume", TextField(d + 40, 32)},
                {"blocks", Le32(d + kVolumeSpaceSizeField)},
                {"escapes", Escaped(d + 88, 32)},
                {"set_size", Le16(d + 120)},
                {"sequence", Le16(d + 124)},
                {"block_size", Le16(d + 128)},
                {"path_table_bytes", Le32(d + kPathTableSizeField)},
                {"path_table_l", {Le32(d + kPathTableLField), Le32(d + kPathTableLCopyField)}},
                {"path_table_m", {Be32(d + kPathTableMField), Be32(d + kPathTableMCopyField)}},
                {"volume_set", TextField(d + 190, 128)},
                {"publisher", TextField(d + 318, 128)},
                {"preparer", TextField(d + 446, 128)},
                {"application", TextField(d + 574, 128)},
                {"copyright_file", TextField(d + 702, 37)},
                {"abstract_file", TextField(d + 739, 37)},
                {"bibliographic_file", TextField(d + 776, 37)},
                {"created", VolumeDate(d + 813)},
                {"modified", VolumeDate(d + 830)},
                {"expires", VolumeDate(d + 847)},
                {"effective", VolumeDate(d + 864)},
                {"application_use", HexOf(d + 883, 512)}};
    // The path table's entries in their order (the L table's).
    const int64_t bytes = std::min<int64_t>(Le32(d + kPathTableSizeField), kMaxDirectoryBytes);
    const int64_t first = Le32(d + kPathTableLField);
    std::vector<uint8_t> table;
    // Whole blocks are read until the table's stated size is reached or the source ends. The size
    // comes from the disc, so it is capped above.
    for (int64_t at = 0; at < bytes && first + at / kIsoBlockSize < source.BlockCount();
         at += kIsoBlockSize) {
      source.ReadBlock(first + at / kIsoBlockSize, block.data());
      table.insert(table.end(), block.begin(), block.end());
    }
    // Drops the rest of the last block: a table of 10 bytes was read as a full block. Taking the
    // smaller size keeps a table cut short by the source's end from being filled up with zeros.
    table.resize(static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(table.size()))));
    Json entries = Json::array();
    for (size_t at = 0; at + 8 <= table.size();) {
      // An entry is eight fixed bytes and then its name. A length of 0, or a name that would pass
      // the table's end, ends the list, and the entries before it are kept.
      const size_t length = table[at];
      if (length == 0 || at + 8 + length > table.size()) break;
      entries.push_back(
          {Escaped(&table[at + 8], length), Le32(&table[at + 2]), Le16(&table[at + 6])});
      // A name of odd length is followed by a pad byte: length 1 moves on by 10, length 6 by 14.
      at += 8 + length + (length & 1);
    }
    volume["path_table"] = entries;
    volumes.push_back(volume);
  }
  json["volumes"] = volumes;
  Json trees = Json::array();
  for (bool joliet : {false, true}) {
    // The ISO 9660 tree is always described, the Joliet one only when a descriptor announces it.
    bool has = !joliet;
    for (const auto& volume : descriptors.volumes) has = has || IsJolietDescriptor(volume.data());
    if (!has) continue;
    const IsoDirectoryTree tree = ReadDirectoryTree(source, joliet);
    Json directories = Json::array();
    for (const IsoDirectory& directory : tree.directories) {
      Json records = Json::array();
      for (const std::vector<uint8_t>& record : directory.records) {
        const uint8_t* r = record.data();
        const size_t name_size = r[kRecordNameLengthField];
        // The name length comes from the disc, so the end is held inside the record; the sizes
        // worked out from it below then cannot turn negative.
        const size_t name_end = std::min(record.size(), kRecordNameField + name_size);
        // The system use area starts at an even offset, after a pad byte where the name ends at an
        // odd one: an end of 45 gives 46, and 46 stays.
        const size_t use = name_end + ((name_end & 1) ? 1 : 0);
        records.push_back(
            {{"name", Escaped(r + kRecordNameField, name_end - kRecordNameField)},
             {"lba", Le32(r + kRecordExtentField)},
             {"size", Le32(r + kRecordSizeField)},
             {"date", RecordDate(r + kRecordDateField)},
             {"flags", r[kRecordFlagsField]},
             {"unit", r[26]},
             {"gap", r[27]},
             {"xar", r[kRecordXarLengthField]},
             {"sequence", Le16(r + kRecordVolumeField)},
             {"system_use", use < record.size() ? HexOf(r + use, record.size() - use) : ""}});
        // The CD-ROM XA field, where the system use area starts with one.
        if (use + kXaFieldSize <= record.size() && r[use + kXaSignature] == 'X' &&
            r[use + kXaSignature + 1] == 'A')
          records.back()["xa"] = {{"attributes", HexOf(r + use + kXaAttributes, 2)},
                                  {"file_number", r[use + kXaFileNumber]}};
      }
      directories.push_back({{"path", LayoutName(directory.path)},
                             {"lba", directory.lba},
                             {"size", directory.size},
                             {"records", records}});
    }
    trees.push_back({{"tree", joliet ? "joliet" : "iso9660"}, {"directories", directories}});
  }
  json["trees"] = trees;
  return json;
}

// Empty when the two agree; otherwise one line about the first difference only, with the value
// from each side.
std::string FirstDifference(const std::string& layout_text, const nlohmann::ordered_json& sectors) {
  const Json layout = Json::parse(layout_text);
  if (layout == sectors) return {};
  const Json patch = Json::diff(layout, sectors);
  // Equality of ordered objects also compares the order of their keys, while the diff finds keys
  // by name. Two that differ only in key order therefore give an empty patch and count as the
  // same.
  if (patch.empty()) return {};
  const std::string path = patch.front().value("path", std::string());
  const Json::json_pointer pointer(path);
  // The place may be on one side only, and at() throws for a missing one, so contains() is asked
  // first. Long values are cut to 200 bytes to keep the message readable.
  const auto shown = [&](const Json& json) {
    const std::string text = json.contains(pointer) ? JsonLine(json.at(pointer)) : "missing";
    return text.size() > 200 ? text.substr(0, 200) + "..." : text;
  };
  return "file_system" + path + " is " + shown(layout) + " in layout.json, " + shown(sectors) +
         " in the sectors";
}
