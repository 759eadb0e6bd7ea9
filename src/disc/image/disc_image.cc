#include "disc/image/disc_image.h"

#include <cstring>

#include "disc/image/chd_file.h"
#include "disc/image/clone_cd.h"
#include "disc/image/ecm_file.h"
#include "disc/image/gdi_sheet.h"
#include "disc/image/nero.h"
#include "disc/image/side_names.h"
#include "disc/image/wave_file.h"
#include "io/file_system.h"
#include "sector/edc_ecc.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kRaw = int64_t{kRawSectorSize}, kCooked = int64_t{kUserDataSize};
constexpr int64_t kDescriptorSector = kFirstVolumeDescriptor;

std::unique_ptr<TFileStreamMy> OpenForReading(const std::string& name, bool writable,
                                              const std::string& what) {
  OpenRules rules;
  rules.regular_only = true;
  try {
    return std::make_unique<TFileStreamMy>(name, writable ? OpenKind::ReadWrite : OpenKind::Read,
                                           rules);
  } catch (const EStreamError& failure) {
    throw EDiscError(DiscFault::BadInput, what + CannotOpenLine(name, failure.what()));
  }
}

// Up to `count` bytes from `at` (fewer where the file ends).
std::string ReadAt(TrackBytes& file, int64_t at, int64_t count) {
  const int64_t size = file.Size();
  if (at >= size) return {};
  std::string bytes(static_cast<size_t>(std::min(count, size - at)), '\0');
  file.Read(at, static_cast<int64_t>(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

std::string ReadAt(TFileStreamMy& file, int64_t at, int64_t count) {
  const int64_t size = file.Size();
  if (at >= size) return {};
  std::string bytes(static_cast<size_t>(std::min(count, size - at)), '\0');
  file.SetPosition(at);
  file.ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

std::unique_ptr<TrackBytes> OpenBytes(const std::string& name, FileCoding coding, bool writable,
                                      const std::string& what) {
  const bool plain = coding == FileCoding::Plain;
  std::unique_ptr<TFileStreamMy> file = OpenForReading(name, writable && plain, what);
  if (plain) return std::make_unique<FileBytes>(std::move(file));
  if (writable)
    throw EDiscError(DiscFault::BadInput, name + ": an encoded file is written anew, not in place");
  if (coding == FileCoding::Chd) return std::make_unique<ChdImage>(std::move(file), name);
  return std::make_unique<EcmImage>(std::move(file), name);
}

bool RawDataSector(const std::string& sector) {
  if (sector.size() < static_cast<size_t>(kRaw)) return false;
  const SectorKind kind = ClassifySector(reinterpret_cast<const uint8_t*>(sector.data()));
  return kind == SectorKind::Mode1 || kind == SectorKind::Mode2Form1 ||
         kind == SectorKind::Mode2Form2;
}

// A file of sectors without a sheet: raw when sector 0 or 16 has a data
// header, a RIP when block 16 is a volume descriptor.
DiscLayout LayoutOfSectorFile(const std::string& image, TrackBytes& file) {
  const int64_t size = file.Size();
  DiscLayout layout;
  Track track;
  track.file = image;
  if (size % kRaw == 0 && size > 0) {
    const std::string first = ReadAt(file, 0, kRaw);
    const std::string sixteenth = ReadAt(file, kDescriptorSector * kRaw, kRaw);
    if (RawDataSector(first) || RawDataSector(sixteenth)) {
      const std::string& probe = RawDataSector(sixteenth) ? sixteenth : first;
      track.mode = probe[kModeByte] == 1 ? TrackMode::Mode1Raw : TrackMode::Mode2Raw;
      track.sectors = size / kRaw;
      layout.kind = ImageKind::RawImage;
      layout.tracks.push_back(track);
      return layout;
    }
  }
  if (size % kCooked == 0 && ReadAt(file, kDescriptorSector * kCooked + 1, 5) == "CD001") {
    track.mode = TrackMode::Mode1Cooked;
    track.sectors = size / kCooked;
    layout.kind = ImageKind::Rip;
    layout.tracks.push_back(track);
    return layout;
  }
  const std::string head = ReadAt(file, 0, static_cast<int64_t>(kUdfLookBytes));
  if (LooksLikeUdfOnly(head))
    throw EDiscError(DiscFault::BadInput,
                     image +
                         ": a UDF file system, which zudrel-disc does not read (it reads "
                         "ISO 9660)");
  if (LooksLikeTocSheet(head.substr(0, 4096)))
    throw EDiscError(DiscFault::BadInput,
                     image +
                         ": a TOC file (cdrdao's), which zudrel-disc does not read: "
                         "toc2cue makes a CUE sheet of it");
  throw EDiscError(DiscFault::BadInput,
                   image +
                       ": neither a CUE sheet, nor a raw image of 2352-byte sectors (sectors 0 "
                       "and 16 have no data header), nor an image of 2048-byte sectors with an "
                       "ISO 9660 volume descriptor at sector 16");
}

// The file beside the sheet that a FILE names: the one of that name, else
// the one whose name matches it without regard to letter case, else, for a
// sheet of one FILE, the BIN of the sheet's own base name (the pair renamed
// after the sheet was made), with *warning saying so.
std::string FileOfSheet(const std::string& image, const std::string& folder,
                        const std::string& name, bool only_file, std::string* warning) {
  std::string exact = InFolder(folder, name);
  if (PathKindOf(exact) != PathKind::Missing) return exact;
  // A name in a folder under the sheet's is matched in that folder.
  const std::string where = FolderOf(exact);
  const auto matching = [&](const std::string& wanted) {
    return NamesInFolder(
        where, [&](const std::string& entry) { return AsciiLower(entry) == AsciiLower(wanted); },
        2);
  };
  const std::vector<std::string> found = matching(BaseNameOf(name));
  if (found.size() > 1)
    throw EDiscError(DiscFault::BadInput, image + ": FILE " + name + " matches both " + found[0] +
                                              " and " + found[1] + " beside the sheet");
  if (found.size() == 1) return InFolder(where, found.front());
  if (only_file && where == folder) {
    const std::vector<std::string> pair = matching(BaseNameOf(StemOf(image)) + ".bin");
    if (pair.size() == 1) {
      *warning = "warning: " + image + ": FILE " + name + " is not there; " + pair.front() +
                 ", the BIN of the sheet's own name, is read instead";
      return InFolder(folder, pair.front());
    }
  }
  return exact;  // the open says what is wrong
}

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
      unknown = true;
      continue;
    }
    std::string warning;
    std::string path = FileOfSheet(image, folder, cue_file.name, sheet.files.size() == 1, &warning);
    // A BIN kept as ECM beside the sheet ("game.bin.ecm" for "game.bin").
    bool ecm = false;
    if (PathKindOf(path) == PathKind::Missing && cue_file.type == CueFileType::Binary) {
      std::string unused;
      const std::string coded = FileOfSheet(image, folder, cue_file.name + ".ecm", false, &unused);
      if (PathKindOf(coded) != PathKind::Missing) {
        path = coded;
        ecm = true;
        warning.clear();
      }
    }
    if (!warning.empty()) layout.warnings.push_back(warning);
    std::unique_ptr<TrackBytes> opened = OpenBytes(path, ecm ? FileCoding::Ecm : FileCoding::Plain,
                                                   false, image + ": FILE " + cue_file.name + ": ");
    int64_t start_byte = 0, size = opened->Size();
    if (cue_file.type == CueFileType::Wave) {
      std::string wave_error;
      if (!FindWaveSamples([&](int64_t at, int64_t count) { return ReadAt(*opened, at, count); },
                           size, &start_byte, &size, &wave_error))
        throw EDiscError(DiscFault::BadInput, path + ", " + wave_error);
      // The samples as whole sectors, the last one filled up.
      size = (size + kRaw - 1) / kRaw * kRaw;
    }
    opened->file().Release();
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
        layout.tracks.back().sectors = first - frames;
        bytes += (first - frames) * SectorSizeOf(tracks[t - 1]->mode);
      } else {
        bytes = first * sector_size;
      }
      bytes += (start - first) * sector_size;
      frames = start;
      gaps += track.pregap;
      Track placed;
      placed.number = track.number;
      placed.mode = track.mode;
      placed.file = path;
      placed.offset = start_byte + bytes;
      placed.first_lba = unknown ? -1 : disc_frames + start + gaps;
      placed.file_type = cue_file.type_name;
      placed.coding = ecm ? FileCoding::Ecm : FileCoding::Plain;
      placed.postgap = track.postgap;
      placed.index0 = track.indexes.front().number == 0;
      if (t + 1 == tracks.size()) {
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
    disc_frames += file_frames;
  }
  return layout;
}

// The tracks of a CloneCD image: its control file, and the .img of its base
// name beside it.
DiscLayout LayoutOfCloneCd(const std::string& image, const std::string& text) {
  CloneCdSheet sheet;
  std::string error;
  if (!ParseCloneCd(text, &sheet, &error))
    throw EDiscError(DiscFault::BadInput, image + ": " + error);
  std::string warning;
  const std::string path =
      FileOfSheet(image, FolderOf(image), BaseNameOf(StemOf(image)) + ".img", false, &warning);
  const int64_t size = OpenForReading(path, false, image + ": ")->Size();
  if (size % kRaw != 0)
    throw EDiscError(DiscFault::BadInput, path + ": " + std::to_string(size) +
                                              " bytes, not a whole number of 2352-byte sectors");
  DiscLayout layout;
  layout.kind = ImageKind::CloneCd;
  for (size_t t = 0; t < sheet.tracks.size(); ++t) {
    const CloneCdTrack& one = sheet.tracks[t];
    int64_t end = size / kRaw;
    if (t + 1 < sheet.tracks.size()) {
      const CloneCdTrack& next = sheet.tracks[t + 1];
      end = next.index0 >= 0 ? next.index0 : next.index1;
    }
    if (end > size / kRaw || one.index1 > end)
      throw EDiscError(DiscFault::BadInput, image + ": track " + std::to_string(one.number) +
                                                " lies past the end of " + path + " (" +
                                                std::to_string(size / kRaw) + " sectors)");
    Track placed;
    placed.number = one.number;
    placed.mode = one.mode;
    placed.first_lba = one.index1;
    placed.sectors = end - one.index1;
    placed.file = path;
    placed.offset = one.index1 * kRaw;
    layout.tracks.push_back(placed);
  }
  return layout;
}

// The tracks of a GD-ROM track list, each in its file beside the list.
DiscLayout LayoutOfGdi(const std::string& image, const std::string& text) {
  GdiSheet sheet;
  std::string error;
  if (!ParseGdi(text, &sheet, &error)) throw EDiscError(DiscFault::BadInput, image + ": " + error);
  DiscLayout layout;
  layout.kind = ImageKind::Gdi;
  for (const GdiTrack& one : sheet.tracks) {
    std::string warning;
    const std::string path = FileOfSheet(image, FolderOf(image), one.file, false, &warning);
    std::unique_ptr<TFileStreamMy> file =
        OpenForReading(path, false, image + ", line " + std::to_string(one.line) + ": ");
    const int64_t size = file->Size();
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
    } else if (one.sector_size == kCooked) {
      placed.mode = TrackMode::Mode1Cooked;
    } else {
      const std::string sixteenth = ReadAt(*file, kDescriptorSector * kRaw, kRaw);
      const std::string& probe = RawDataSector(sixteenth) ? sixteenth : ReadAt(*file, 0, kRaw);
      placed.mode = probe.size() > kModeByte && probe[kModeByte] == 2 ? TrackMode::Mode2Raw
                                                                      : TrackMode::Mode1Raw;
    }
    file->Release();
    if (!layout.tracks.empty()) {
      const Track& before = layout.tracks.back();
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

// The tracks of a CHD: the BIN it reads as holds them one after another, a
// pregap the CHD holds before INDEX 01, one it does not as a gap of the
// disc's addresses.
DiscLayout LayoutOfChd(const std::string& image) {
  ChdImage chd(OpenForReading(image, false, ""), image);
  DiscLayout layout;
  // A GD-ROM's file system is read as a GDI's is: at the disc's own LBAs.
  layout.kind = chd.gd_rom() ? ImageKind::Gdi : ImageKind::Chd;
  layout.dvd = chd.dvd();
  int64_t byte = 0, lba = 0;
  for (const ChdTrack& one : chd.tracks()) {
    const int64_t size = SectorSizeOf(one.mode);
    Track placed;
    placed.number = one.number;
    placed.mode = one.mode;
    placed.file = image;
    placed.coding = FileCoding::Chd;
    const int64_t held = one.pregap_held ? one.pregap : 0;
    if (!one.pregap_held) lba += one.pregap;
    placed.first_lba = lba + held;
    placed.offset = byte + held * size;
    placed.sectors = one.frames - held - one.pad;
    placed.postgap = one.postgap;
    placed.index0 = one.pregap_held;
    lba += one.frames + one.postgap;
    byte += (one.frames - one.pad) * size;
    layout.tracks.push_back(placed);
  }
  chd.file().Release();
  return layout;
}

// The tracks of a Nero image, from the chunks its footer points at.  Null
// when the file has no Nero footer (or is a file of whole sectors not named
// .nrg, which a footer's bytes only happen to end).
std::unique_ptr<DiscLayout> LayoutOfNero(const std::string& image, TFileStreamMy& file) {
  const int64_t size = file.Size();
  const std::string tail = ReadAt(file, std::max<int64_t>(0, size - 12), 12);
  int64_t chunks = 0, footer = 0;
  bool version2 = false;
  if (!NeroFooter(tail, size, &chunks, &footer, &version2)) return nullptr;
  const bool named = ExtensionOf(image) == ".nrg";
  if (!named && (size % kRaw == 0 || size % kCooked == 0)) return nullptr;
  const int64_t area = size - footer - chunks;
  if (area > kMaxNeroChunks)
    throw EDiscError(DiscFault::BadInput,
                     image + ": a Nero chunk area of " + std::to_string(area) + " bytes");
  std::vector<NeroTrack> tracks;
  std::string error;
  if (!ParseNeroChunks(ReadAt(file, chunks, area), size, &tracks, &error))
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

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

DiscLayout ReadDiscLayout(const std::string& image) {
  std::unique_ptr<TFileStreamMy> file = OpenForReading(image, false, "");
  DiscLayout layout;
  try {
    const std::string head = ReadAt(*file, 0, static_cast<int64_t>(kMaxCueBytes) + 1);
    if (LooksLikeCloneCd(head.substr(0, 512))) {
      layout = LayoutOfCloneCd(image, head);
    } else if (LooksLikeGdi(image, head.substr(0, 512))) {
      layout = LayoutOfGdi(image, head);
    } else if (LooksLikeCueSheet(head.substr(0, 512))) {
      layout = LayoutOfSheet(image, head);
      layout.sheet = head;
    } else if (std::unique_ptr<DiscLayout> nero = LayoutOfNero(image, *file)) {
      layout = std::move(*nero);
    } else if (LooksLikeChd(head)) {
      file->Release();
      layout = LayoutOfChd(image);
    } else if (LooksLikeEcm(head)) {
      file->Release();
      EcmImage decoded(OpenForReading(image, false, ""), image);
      layout = LayoutOfSectorFile(image, decoded);
      for (Track& track : layout.tracks) track.coding = FileCoding::Ecm;
      decoded.file().Release();
    } else {
      FileBytes bytes(std::move(file));
      layout = LayoutOfSectorFile(image, bytes);
      file = nullptr;
      bytes.file().Release();
    }
    if (file) file->Release();
  } catch (const EStreamError& failure) {
    throw EDiscError(DiscFault::Io, "cannot read " + image + ": " + failure.what());
  }
  // A GD-ROM's file system is the high-density area's; its first track (a
  // CD-ROM's for drives that cannot read the rest) only says so.
  const int64_t from = layout.kind == ImageKind::Gdi ? kGdHighDensityLba : 0;
  size_t first = 0;
  while (first < layout.tracks.size() &&
         (layout.tracks[first].mode == TrackMode::Audio || layout.tracks[first].first_lba < from))
    ++first;
  layout.data_track = first;
  if (first == layout.tracks.size()) return layout;  // an audio CD: its tracks, no file system
  const Track& data = layout.tracks[first];
  const int64_t sector_size = SectorSizeOf(data.mode);
  if (layout.kind == ImageKind::Gdi) {
    layout.file_system = data;
    layout.absolute = true;
    for (size_t t = first + 1; t < layout.tracks.size(); ++t)
      if (layout.tracks[t].mode != TrackMode::Audio &&
          SectorSizeOf(layout.tracks[t].mode) == sector_size)
        layout.more_file_system.push_back(layout.tracks[t]);
    return layout;
  }
  size_t last = first;
  while (last + 1 < layout.tracks.size() && layout.tracks[last + 1].file == data.file &&
         layout.tracks[last + 1].mode != TrackMode::Audio &&
         SectorSizeOf(layout.tracks[last + 1].mode) == sector_size)
    ++last;
  // Tracks whose gaps the file holds are one span of it; a gap the file
  // does not hold (a PREGAP, a Nero track written at once) starts a span of
  // its own at its LBA.
  std::vector<Track> spans;
  const auto end_of = [&](const Track& track) {
    return track.offset + track.sectors * sector_size;
  };
  for (size_t t = first; t <= last; ++t) {
    const Track& track = layout.tracks[t];
    if (!spans.empty() && (track.offset - spans.back().offset) / sector_size ==
                              track.first_lba - spans.back().first_lba) {
      spans.back().sectors = (end_of(track) - spans.back().offset) / sector_size;
      continue;
    }
    spans.push_back(track);
  }
  layout.file_system = spans.front();
  layout.more_file_system.assign(spans.begin() + 1, spans.end());
  return layout;
}

DiscLayout ReadDiscLayoutFor(const std::string& image, const ToolOutput& output, bool data) {
  DiscLayout layout = ReadDiscLayout(image);
  for (const std::string& warning : layout.warnings) output.Note(warning);
  if (data) RequireDataTrack(layout, image);
  return layout;
}

void RequireDataTrack(const DiscLayout& layout, const std::string& image) {
  if (layout.data_track >= layout.tracks.size())
    throw EDiscError(DiscFault::BadInput, image + ": no data track (every track is audio)");
}

std::unique_ptr<TrackBytes> OpenTrackBytes(const Track& track, bool writable) {
  return OpenBytes(track.file, track.coding, writable, "");
}

bool HasEcmFile(const DiscLayout& layout) {
  for (const Track& track : layout.tracks)
    if (track.coding == FileCoding::Ecm) return true;
  return false;
}

std::vector<FileId> FilesOfImage(const std::string& image, const DiscLayout& layout) {
  std::vector<FileId> ids;
  std::vector<std::string> names = {image, JournalName(image)};
  for (const Track& track : layout.tracks) names.push_back(track.file);
  for (const std::string& name : names) {
    FileId id;
    if (FileIdOf(name, &id)) ids.push_back(id);
  }
  return ids;
}

DataTrack::DataTrack(const DiscLayout& layout, bool writable) {
  // Block 0 is the first track's first sector, or LBA 0.
  const int64_t origin = layout.absolute ? 0 : layout.file_system.first_lba;
  AddPiece(layout.file_system, layout.file_system.first_lba - origin, writable);
  for (const Track& more : layout.more_file_system)
    AddPiece(more, more.first_lba - origin, writable);
  // A volume may declare the whole disc (a PlayStation disc's covers its
  // audio tracks): its records must still lie in the data tracks.
  int64_t disc_end = BlockCount();
  for (const Track& track : layout.tracks)
    if (track.first_lba >= 0 && track.sectors >= 0)
      disc_end = std::max(disc_end, track.first_lba + track.sectors + track.postgap - origin);
  CheckVolumeSize(disc_end);
}

DataTrack::DataTrack(const Track& track, bool writable) {
  AddPiece(track, 0, writable);
  CheckVolumeSize(BlockCount());
}

void DataTrack::AddPiece(const Track& track, int64_t first_block, bool writable) {
  sector_size_ = SectorSizeOf(track.mode);
  for (const Piece& earlier : pieces_)
    if (earlier.track.file == track.file) {
      pieces_.push_back({track, first_block, earlier.bytes});
      return;
    }
  pieces_.push_back({track, first_block, OpenTrackBytes(track, writable)});
}

void DataTrack::CheckVolumeSize(int64_t disc_end) {
  // A volume larger than its disc would have its last files cut off.
  if (sectors() <= kDescriptorSector) return;
  int64_t volume = 0;
  try {
    volume = DeclaredVolumeSize(ReadVolumeDescriptors(*this));
  } catch (const EIsoError&) {
    return;  // the reader says what is wrong with it
  }
  if (volume > disc_end)
    throw EDiscError(
        DiscFault::BadInput,
        pieces_.back().track.file +
            (disc_end > BlockCount() ? ": the disc ends at block " + std::to_string(disc_end)
             : BlockCount() == sectors()
                 ? ": the data track has " + std::to_string(sectors()) + " sectors"
                 : ": the data track ends at block " + std::to_string(BlockCount())) +
            ", but its file system declares " + std::to_string(volume));
}

int64_t DataTrack::BlockCount() const {
  const Piece& last = pieces_.back();
  return last.first_block + last.track.sectors;
}

size_t DataTrack::PieceOf(int64_t block) const {
  for (size_t p = 0; p < pieces_.size(); ++p)
    if (block >= pieces_[p].first_block &&
        block < pieces_[p].first_block + pieces_[p].track.sectors)
      return p;
  return pieces_.size();
}

const DataTrack::Piece& DataTrack::PieceHolding(int64_t lba, int64_t count) const {
  const size_t p = PieceOf(lba);
  if (p == pieces_.size() || lba + count > pieces_[p].first_block + pieces_[p].track.sectors)
    throw EIsoError(IsoFault::Damaged,
                    "block " + std::to_string(lba) + " lies in no data track of the file system");
  return pieces_[p];
}

size_t DataTrack::PieceForEdit(const std::vector<std::pair<int64_t, int64_t>>& ranges,
                               std::string* refusal) const {
  size_t chosen = pieces_.size();
  for (const auto& [first, count] : ranges) {
    for (int64_t block : {first, first + count - 1}) {
      if (count <= 0) continue;
      size_t p = PieceOf(block);
      if (p == pieces_.size()) p = 0;
      if (chosen == pieces_.size()) chosen = p;
      if (p != chosen) {
        const Track &one = pieces_[chosen].track, &other = pieces_[p].track;
        *refusal = one.file == other.file
                       ? "the edit would write to tracks " + std::to_string(one.number) + " and " +
                             std::to_string(other.number) + " of " + BaseNameOf(one.file) +
                             ", which a gap its file does not hold parts, and an edit writes "
                             "one span of a track file"
                       : "the edit would write to both " + BaseNameOf(one.file) + " and " +
                             BaseNameOf(other.file) + ", and an edit writes one track file";
        return pieces_.size();
      }
    }
  }
  return chosen == pieces_.size() ? 0 : chosen;
}

void DataTrack::CloseAllBut(size_t piece) {
  for (size_t p = 0; p < pieces_.size(); ++p)
    if (pieces_[p].bytes != pieces_[piece].bytes) pieces_[p].bytes->file().Release();
}

int64_t DataTrack::OffsetOf(int64_t lba) const {
  // The first track's own end is a place too: a grown file goes there.
  const size_t p = PieceOf(lba);
  const Piece& piece = p == pieces_.size() ? pieces_.front() : pieces_[p];
  return piece.track.offset + (lba - piece.first_block) * sector_size_;
}

int64_t DataTrack::AddressOf(int64_t lba) const {
  const size_t p = PieceOf(lba);
  const Piece& piece = p == pieces_.size() ? pieces_.front() : pieces_[p];
  return piece.track.first_lba + lba - piece.first_block;
}

void DataTrack::ReadSector(int64_t lba, uint8_t* sector) { ReadSectors(lba, 1, sector); }

void DataTrack::ReadSectors(int64_t lba, int64_t count, uint8_t* sectors) {
  while (count > 0) {
    const Piece& piece = PieceHolding(lba, 1);
    const int64_t n = std::min(count, piece.first_block + piece.track.sectors - lba);
    piece.bytes->Read(piece.track.offset + (lba - piece.first_block) * sector_size_,
                      n * sector_size_, sectors);
    lba += n;
    count -= n;
    sectors += n * sector_size_;
  }
}

void DataTrack::ReadBlock(int64_t lba, uint8_t* block) {
  uint8_t sector[kRaw];
  ReadSector(lba, sector);
  const SectorPlace place = PlaceOf(sector, sector_size_);
  if (place.form == SectorForm::Unreadable)
    throw EIsoError(IsoFault::Damaged, "sector " + std::to_string(lba) +
                                           " of the data track has no Mode 1 or Mode 2 header");
  std::memcpy(block, sector + place.data_offset, static_cast<size_t>(kIsoBlockSize));
}
