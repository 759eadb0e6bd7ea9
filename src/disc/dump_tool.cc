#include "disc/dump_tool.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "disc/convert/convert.h"
#include "disc/convert/convert_steps.h"
#include "disc/fs/file_data.h"
#include "disc/image/cue_sheet.h"
#include "disc/image/disc_error.h"
#include "disc/image/disc_image.h"
#include "disc/image/sector_place.h"
#include "disc/image/side_names.h"
#include "disc/journal/journal_gate.h"
#include "disc/journal/json_text.h"
#include "disc/layout_file.h"
#include "io/file_system.h"
#include "io/progress.h"
#include "ls/file_paths.h"
#include "ls/volume_areas.h"
#include "sector/edc_ecc.h"
#include "sector/helper_thread.h"
#include "sector/sector_format.h"

namespace {

// The scratch sheet an image that is not one BIN is converted to first.
constexpr const char* kScratchSheet = "disc.zudrel-dump.cue";
constexpr const char* kScratchList = "disc.zudrel-dump.gdi";

// The tracks of `layout` as one BIN's, where it is one BIN of them all,
// back to back, that dump reads as it is; false where it is not.
bool TracksOfOneBin(const DiscLayout& layout, std::vector<LayoutTrack>* tracks) {
  const bool gd_rom = layout.kind == ImageKind::Gdi;
  for (const Track& track : layout.tracks)
    if ((!gd_rom && track.file != layout.tracks.front().file) ||
        track.coding != FileCoding::Plain ||
        (!track.file_type.empty() && track.file_type != "BINARY") ||
        SectorSizeOf(track.mode) != SectorSizeOf(layout.tracks.front().mode))
      return false;
  if (layout.kind == ImageKind::RawImage || layout.kind == ImageKind::Rip) {
    if (layout.tracks.size() != 1 || layout.tracks.front().offset != 0) return false;
    LayoutTrack track;
    track.mode = layout.tracks.front().mode;
    track.first_lba = layout.tracks.front().first_lba;
    tracks->push_back(track);
    return true;
  }
  if (layout.kind == ImageKind::Gdi) {
    // A GD-ROM's track files, one after another, are its BIN.
    int64_t at = 0;
    for (const Track& track : layout.tracks) {
      if (track.offset != 0 || track.file_start != 0) return false;
      LayoutTrack one;
      one.number = track.number;
      one.mode = track.mode;
      one.first_lba = track.first_lba;
      one.index1 = at;
      at += track.sectors;
      tracks->push_back(one);
    }
    return true;
  }
  if (layout.kind != ImageKind::CueSheet) return false;
  CueSheet sheet;
  std::string error;
  if (!ParseCueSheet(layout.sheet, &sheet, &error) || sheet.files.size() != 1 ||
      sheet.tracks.size() != layout.tracks.size())
    return false;
  for (size_t t = 0; t < sheet.tracks.size(); ++t) {
    const CueTrack& cue = sheet.tracks[t];
    LayoutTrack track;
    track.number = cue.number;
    track.mode = cue.mode;
    track.first_lba = layout.tracks[t].first_lba;
    track.pregap = cue.pregap;
    track.postgap = cue.postgap;
    for (const CueIndex& index : cue.indexes) {
      if (index.number == 0)
        track.index0 = index.frames;
      else if (index.number == 1)
        track.index1 = index.frames;
      else
        return false;  // the BIN a convert writes has no other index
    }
    tracks->push_back(track);
  }
  return true;
}

// The sector of the BIN as 2352 bytes (a 2336-byte one with its sync and
// header put back), what the rebuild is compared with.
void Whole(const uint8_t* sector, int size, int64_t lba, uint8_t* whole) {
  if (size == static_cast<int>(kRawSectorSize)) {
    std::memcpy(whole, sector, kRawSectorSize);
    return;
  }
  std::memcpy(whole, kSyncPattern, kSyncSize);
  PutSectorAddress(whole, lba);
  whole[kModeByte] = 2;
  std::memcpy(whole + kHeaderEnd, sector, kXaSectorSize);
}

// How the sector is made, by its own header: false for one no build makes
// (no sync, Mode 0, a mode unknown), which is kept whole.
bool BuildOfSector(const uint8_t* whole, int size, SectorBuild* build) {
  if (size == static_cast<int>(kIsoBlockSize)) {
    *build = SectorBuild::Plain;
    return true;
  }
  switch (ClassifySector(whole)) {
    case SectorKind::Mode1:
      *build = SectorBuild::Mode1;
      return size == static_cast<int>(kRawSectorSize);
    case SectorKind::Mode2Form1: *build = SectorBuild::Form1; return true;
    case SectorKind::Mode2Form2: *build = SectorBuild::Form2; return true;
    default: return false;
  }
}

// True when the rebuild of `whole` (2352 bytes, or a 2048-byte sector for
// Plain) from its own data, cut after `held` bytes and padded with zeros,
// gives it back.
bool Rebuilds(const uint8_t* whole, SectorBuild build, int64_t lba, int64_t held) {
  uint8_t made[kRawSectorSize], data[kRawSectorSize], subheader[8];
  SplitSector(whole, build, subheader, data);
  const auto size = static_cast<int64_t>(BuildDataSize(build));
  if (held < size) std::memset(data + held, 0, static_cast<size_t>(size - held));
  RebuildSector(made, build, lba, subheader, data);
  return std::memcmp(made, whole, build == SectorBuild::Plain ? kIsoBlockSize : kRawSectorSize) ==
         0;
}

// Helper cores that check a batch's rebuilds while the caller writes it.
constexpr int kCheckCores = 3;

// The BIN the layout's sectors count: one file, or a GD-ROM's track files
// one after another.
class BinReader {
 public:
  // `files`: the track of each piece of the BIN, in order, each piece the
  // track's sectors (one piece holding every track: the track's file whole).
  void Add(std::unique_ptr<TrackBytes> bytes, int64_t first, int64_t sectors) {
    pieces_.push_back({std::move(bytes), first, sectors});
  }
  void Read(int64_t sector, int64_t count, int size, uint8_t* into) {
    for (const Piece& piece : pieces_) {
      if (count == 0) return;
      if (sector >= piece.first + piece.sectors) continue;
      const int64_t take = std::min(count, piece.first + piece.sectors - sector);
      piece.bytes->Read((sector - piece.first) * size, take * size, into);
      into += take * size;
      sector += take;
      count -= take;
    }
  }

 private:
  struct Piece {
    std::unique_ptr<TrackBytes> bytes;
    int64_t first = 0, sectors = 0;
  };
  std::vector<Piece> pieces_;
};

// The file system's blocks, read from the BIN as the layout places them.
class BinBlocks : public BlockSource {
 public:
  BinBlocks(const DumpLayout& layout, BinReader& bin)
      : layout_(layout), bin_(bin), sector_(static_cast<size_t>(layout.sector_size)) {}
  int64_t BlockCount() const override { return layout_.fs_blocks; }
  int64_t FirstBlock() const override { return layout_.fs_first; }
  void ReadBlock(int64_t lba, uint8_t* block) override {
    const int64_t sector = SectorOfBlock(layout_, lba);
    if (sector < 0)
      throw EIsoError(IsoFault::Damaged, "block " + std::to_string(lba) + " is in no track");
    bin_.Read(sector, 1, layout_.sector_size, sector_.data());
    const SectorPlace place = PlaceOf(sector_.data(), layout_.sector_size);
    if (place.form == SectorForm::Unreadable)
      throw EIsoError(IsoFault::Damaged,
                      "block " + std::to_string(lba) + " has no readable header");
    std::memcpy(block, sector_.data() + place.data_offset, kIsoBlockSize);
  }

 private:
  const DumpLayout& layout_;
  BinReader& bin_;
  std::vector<uint8_t> sector_;
};

// The dump as it is made: the layout, and what goes in blobs/kept.bin.
class Dumper {
 public:
  Dumper(const std::string& dir, DumpLayout& layout, BinReader& bin)
      : dir_(dir), layout_(layout), bin_(bin) {}

  // The sectors of a file's extent (block `block`, `bytes` long) as a run
  // of it at `offset`; false where a sector is not of the file's form.
  bool FileRun(const std::string& name, FileForm form, int64_t block, int64_t bytes, int64_t offset,
               TFileStreamMy& out, SectorRun* run, std::vector<std::string>* kept);
  // The run of sectors no file holds, from `first` for `count`, split as
  // their builds differ; audio is one raw blob a track.
  void OtherRuns(int64_t first, int64_t count, bool audio, int track);
  void Keep(const std::vector<std::string>& sectors);
  void Finish();

 private:
  void Read(int64_t sector, int64_t count);
  // The run so far is done: its blob written out and closed.
  void Flush(SectorRun& run, std::string& blob);
  // A blob's bytes so far go to its file, opened at the first.
  void Spill(const SectorRun& run, std::string& blob);

  const std::string& dir_;
  DumpLayout& layout_;
  BinReader& bin_;
  std::vector<uint8_t> batch_, wholes_;
  std::vector<int64_t> lbas_, helds_;
  std::vector<uint8_t> exact_;
  Helper cores_[kCheckCores];
  std::unique_ptr<TFileStreamMy> blob_;
  int64_t kept_count_ = 0;
  std::unique_ptr<TFileStreamMy> kept_;
};

constexpr int64_t kDumpBatch = 256;

void Dumper::Read(int64_t sector, int64_t count) {
  batch_.resize(static_cast<size_t>(count * layout_.sector_size));
  bin_.Read(sector, count, layout_.sector_size, batch_.data());
}

OpenRules NewFileRules() {
  OpenRules rules;
  rules.flush_later = true;
  rules.lock_while_open = true;
  return rules;
}

void Dumper::Keep(const std::vector<std::string>& sectors) {
  if (sectors.empty()) return;
  if (!kept_)
    kept_ = std::make_unique<TFileStreamMy>(InFolder(dir_, "blobs/kept.bin"), OpenKind::CreateNew,
                                            NewFileRules());
  for (const std::string& sector : sectors)
    kept_->WriteExact(sector.data(), static_cast<int64_t>(sector.size()));
  kept_count_ += static_cast<int64_t>(sectors.size());
}

void Dumper::Finish() {
  if (kept_) kept_->Release();
}

bool Dumper::FileRun(const std::string& name, FileForm form, int64_t block, int64_t bytes,
                     int64_t offset, TFileStreamMy& out, SectorRun* run,
                     std::vector<std::string>* kept) {
  const int size = layout_.sector_size;
  const int64_t sectors = (bytes + kIsoBlockSize - 1) / kIsoBlockSize;
  run->sector = SectorsOfBlocks(layout_, block, sectors);
  run->sectors = sectors;
  run->kind = RunKind::File;
  run->path = name;
  run->offset = offset;
  std::vector<BytePiece> pieces;
  int64_t kept_at = kept_count_ + static_cast<int64_t>(kept->size());
  for (int64_t done = 0; done < sectors; done += kDumpBatch) {
    const int64_t count = std::min(kDumpBatch, sectors - done);
    Read(run->sector + done, count);
    if (size == static_cast<int>(kXaSectorSize))
      wholes_.resize(static_cast<size_t>(count) * kRawSectorSize);
    lbas_.resize(static_cast<size_t>(count));
    helds_.resize(static_cast<size_t>(count));
    exact_.assign(static_cast<size_t>(count), 1);
    pieces.clear();
    for (int64_t j = 0; j < count; ++j) {
      const int64_t n = done + j;
      const int64_t lba = LbaOfSector(layout_, run->sector + n);
      uint8_t* sector = batch_.data() + j * size;
      // The sector as 2352 bytes (a 2048-byte one as it is).
      uint8_t* whole = sector;
      if (size == static_cast<int>(kXaSectorSize)) {
        whole = wholes_.data() + j * static_cast<int64_t>(kRawSectorSize);
        Whole(sector, size, lba, whole);
      }
      SectorBuild build;
      if (!BuildOfSector(whole, size, &build)) return false;
      if ((build == SectorBuild::Form2) != (form == FileForm::Form2)) return false;
      if (n == 0) run->build = build;
      if (build != run->build) return false;
      const int64_t data_size = static_cast<int64_t>(BuildDataSize(build));
      // A file's last sector holds its last bytes; the build pads it with
      // zeros, and a sector whose padding is not is kept.
      const int64_t held = build == SectorBuild::Form2
                               ? data_size
                               : std::min<int64_t>(data_size, bytes - n * kIsoBlockSize);
      lbas_[static_cast<size_t>(j)] = lba;
      helds_[static_cast<size_t>(j)] = held;
      const size_t data_at = build == SectorBuild::Plain   ? 0
                             : build == SectorBuild::Mode1 ? kHeaderEnd
                             : build == SectorBuild::Form1 ? kHeaderEnd + kSubheaderSize
                                                           : kHeaderEnd;
      char* data = reinterpret_cast<char*>(whole + data_at);
      if (!pieces.empty() && pieces.back().data + pieces.back().size == data)
        pieces.back().size += static_cast<size_t>(held);
      else
        pieces.push_back({data, static_cast<size_t>(held)});
      if (build == SectorBuild::Form1) {
        Subheader own;
        std::memcpy(own.data(), whole + kHeaderEnd, 8);
        if (n == 0) run->subheader = own;
        if (own != run->subheader) run->subheaders.emplace_back(n, own);
      }
    }
    // The rebuilds are checked on the helper cores while the bytes are
    // written: the check costs what the write does.
    const SectorBuild build = run->build;
    for (int c = 0; c < kCheckCores; ++c)
      cores_[c].Start([this, c, count, build] {
        for (int64_t j = c; j < count; j += kCheckCores) {
          const auto at = static_cast<size_t>(j);
          const uint8_t* whole =
              layout_.sector_size == static_cast<int>(kXaSectorSize)
                  ? wholes_.data() + at * kRawSectorSize
                  : batch_.data() + at * static_cast<size_t>(layout_.sector_size);
          exact_[at] = Rebuilds(whole, build, lbas_[at], helds_[at]);
        }
      });
    // Gather writes go in bounded lists of pieces.
    for (size_t p = 0; p < pieces.size(); p += 64)
      out.WriteGather(pieces.data() + p, static_cast<int>(std::min<size_t>(64, pieces.size() - p)));
    for (Helper& core : cores_) core.Wait();
    for (int64_t j = 0; j < count; ++j)
      if (!exact_[static_cast<size_t>(j)]) {
        run->kept.emplace_back(done + j, kept_at++);
        kept->emplace_back(reinterpret_cast<const char*>(batch_.data() + j * size),
                           static_cast<size_t>(size));
      }
  }
  run->bytes = form == FileForm::Form2 ? sectors * static_cast<int64_t>(kXaSectorSize) : bytes;
  return true;
}

std::string BlobName(const SectorRun& run, int track) {
  if (!run.raw || track == 0) return "blobs/" + std::to_string(run.sector) + ".bin";
  char name[32];
  std::snprintf(name, sizeof name, "tracks/%02d.bin", track);
  return name;
}

void Dumper::Spill(const SectorRun& run, std::string& blob) {
  if (blob.empty()) return;
  if (!blob_)
    blob_ = std::make_unique<TFileStreamMy>(InFolder(dir_, run.path), OpenKind::CreateNew,
                                            NewFileRules());
  blob_->WriteExact(blob.data(), static_cast<int64_t>(blob.size()));
  blob.clear();
}

void Dumper::Flush(SectorRun& run, std::string& blob) {
  if (run.sectors == 0) return;
  if (run.kind == RunKind::Blob) {
    Spill(run, blob);
    blob_->Release();
    blob_.reset();
  }
  layout_.runs.push_back(run);
  run = SectorRun();
  blob.clear();
}

void Dumper::OtherRuns(int64_t first, int64_t count, bool audio, int track) {
  const int size = layout_.sector_size;
  SectorRun run;
  std::string blob;
  std::vector<std::string> kept;
  // A blob's bytes are written as they come, a megabyte at a time.
  constexpr size_t kSpillBytes = size_t{1} << 20;
  if (audio) {
    run.sector = first;
    run.kind = RunKind::Blob;
    run.raw = true;
    run.path = BlobName(run, track);
    for (int64_t done = 0; done < count; done += kDumpBatch) {
      const int64_t take = std::min(kDumpBatch, count - done);
      Read(first + done, take);
      blob.append(reinterpret_cast<const char*>(batch_.data()), batch_.size());
      run.sectors += take;
      if (blob.size() >= kSpillBytes) Spill(run, blob);
    }
    Flush(run, blob);
    return;
  }
  uint8_t whole[kRawSectorSize], made[kRawSectorSize], data[kRawSectorSize], subheader[8];
  for (int64_t done = 0; done < count; done += kDumpBatch) {
    const int64_t take = std::min(kDumpBatch, count - done);
    Read(first + done, take);
    for (int64_t j = 0; j < take; ++j) {
      const int64_t sector_at = first + done + j;
      const int64_t lba = LbaOfSector(layout_, sector_at);
      const uint8_t* sector = batch_.data() + j * size;
      const bool plain = size == static_cast<int>(kIsoBlockSize);
      if (!plain) Whole(sector, size, lba, whole);
      const uint8_t* original = plain ? sector : whole;
      SectorBuild build = SectorBuild::Mode1;
      const bool buildable = BuildOfSector(original, size, &build);
      bool zero = false, exact = false, edc = true;
      if (buildable) {
        SplitSector(original, build, subheader, data);
        const size_t data_size = BuildDataSize(build);
        const size_t begin = build == SectorBuild::Form2 ? kSubheaderSize : 0;
        const size_t end = build == SectorBuild::Form2 ? data_size - 4 : data_size;
        zero = std::all_of(data + begin, data + end, [](uint8_t b) { return b == 0; });
        edc = build != SectorBuild::Form2 ||
              std::any_of(data + data_size - 4, data + data_size, [](uint8_t b) { return b != 0; });
        RebuildSector(made, build, lba, subheader, data);
        exact = std::memcmp(made, original, plain ? kIsoBlockSize : kRawSectorSize) == 0;
      }
      // A zero run: sectors of zeros that the build makes exactly, one
      // subheader (and EDC) for all; else a blob of their data, or whole.
      const bool as_zero = buildable && zero && exact;
      const RunKind kind = as_zero ? RunKind::Zero : RunKind::Blob;
      const bool raw = !buildable;
      Subheader sub{};
      if (build == SectorBuild::Form1 || build == SectorBuild::Form2)
        std::memcpy(sub.data(), subheader, 8);
      const bool same = run.sectors > 0 && run.kind == kind && run.raw == raw &&
                        (raw || run.build == build) &&
                        (kind != RunKind::Zero || (run.subheader == sub && run.edc == edc));
      if (!same) {
        Flush(run, blob);
        Keep(kept);
        kept.clear();
        run.sector = sector_at;
        run.kind = kind;
        run.raw = raw;
        run.build = build;
        run.subheader = sub;
        run.edc = edc;
        if (kind == RunKind::Blob) run.path = BlobName(run, 0);
      }
      if (blob.size() >= kSpillBytes) Spill(run, blob);
      const int64_t n = run.sectors++;
      if (raw) {
        blob.append(reinterpret_cast<const char*>(sector), static_cast<size_t>(size));
        continue;
      }
      if (kind == RunKind::Zero) continue;
      blob.append(reinterpret_cast<const char*>(data), BuildDataSize(build));
      if (build == SectorBuild::Form1 && sub != run.subheader) run.subheaders.emplace_back(n, sub);
      if (!exact) {
        run.kept.emplace_back(n, kept_count_ + static_cast<int64_t>(kept.size()));
        kept.emplace_back(reinterpret_cast<const char*>(sector), static_cast<size_t>(size));
      }
    }
  }
  Flush(run, blob);
  Keep(kept);
}

// Components of a shown path ("/A/B" gives "A/B"), each one this system
// holds, as UTF-8; empty where one is not.
std::string HostName(const std::string& shown) {
  const std::string name = shown.substr(1);
  return NameInsideFolder(name) && LayoutName(name) == name ? name : std::string();
}

int Dump(const std::string& image, const std::string& dir, const std::string& bin_image,
         const ToolOutput& output) {
  const DiscLayout layout = ReadDiscLayout(bin_image);
  DumpLayout dump;
  dump.image = BaseNameOf(image);
  if (!TracksOfOneBin(layout, &dump.tracks))
    return output.Fail(kExitBadInput, image + ": its tracks are not one BIN after converting");
  dump.sector_size = SectorSizeOf(layout.tracks.front().mode);
  dump.gd_rom = layout.kind == ImageKind::Gdi;
  BinReader bin;
  if (dump.gd_rom) {
    for (const LayoutTrack& track : dump.tracks) {
      const Track& of = layout.tracks[static_cast<size_t>(&track - dump.tracks.data())];
      bin.Add(OpenTrackBytes(of, false), track.index1, of.sectors);
      dump.sectors += of.sectors;
    }
  } else {
    std::unique_ptr<TrackBytes> file = OpenTrackBytes(layout.tracks.front(), false);
    if (file->Size() % dump.sector_size != 0)
      return output.Fail(kExitBadInput, image + ": its BIN is not whole sectors");
    dump.sectors = file->Size() / dump.sector_size;
    bin.Add(std::move(file), 0, dump.sectors);
  }
  const bool has_data = layout.data_track < layout.tracks.size();
  if (has_data && dump.gd_rom) {
    // Its blocks are the disc's LBAs, from the high-density area on.
    dump.fs_first = layout.file_system.first_lba;
    dump.fs_blocks = layout.file_system.first_lba + layout.file_system.sectors;
    for (const Track& more : layout.more_file_system)
      dump.fs_blocks = std::max(dump.fs_blocks, more.first_lba + more.sectors);
    dump.fs_sector = SectorOfBlock(dump, dump.fs_first);
  } else if (has_data) {
    if (!layout.more_file_system.empty() || layout.absolute)
      return output.Fail(kExitBadInput, image +
                                            ": its file system spans tracks apart from each other: "
                                            "dump does not take it; nothing written");
    dump.fs_sector = layout.file_system.offset / dump.sector_size;
    dump.fs_blocks = layout.file_system.sectors;
  }
  BinBlocks blocks(dump, bin);
  MakeNewDirectory(InFolder(dir, "files"));
  MakeNewDirectory(InFolder(dir, "blobs"));
  MakeNewDirectory(InFolder(dir, "tracks"));
  const progress::Scope progress_line("dump", dump.sectors * dump.sector_size, true);
  Dumper dumper(dir, dump, bin);
  std::vector<SectorRun> file_runs;
  std::vector<uint8_t> claimed(static_cast<size_t>(dump.fs_blocks - dump.fs_first), 0);
  int in_files = 0;
  if (has_data) {
    dump.file_system = JsonLine(DescribeFileSystem(blocks));
    const std::vector<VolumeArea> areas = ListVolumeAreas(blocks);
    std::vector<std::string> refused_folders;
    ListIsoFiles(blocks, {NameSet::Automatic, true}, [&](const std::vector<IsoFile>& extents) {
      const IsoFile& entry = extents.front();
      LayoutFile file;
      file.path = LayoutName(ShownPath(entry.path, false));
      file.record = LayoutName(entry.path);
      file.form = entry.form;
      for (const IsoFile& extent : extents) file.extents.emplace_back(extent.lba, extent.size);
      const auto away = [&](const std::string& why) {
        file.why = why;
        if (entry.form == FileForm::Directory) refused_folders.push_back(file.path + "/");
        dump.files.push_back(file);
        return true;
      };
      for (const std::string& folder : refused_folders)
        if (file.path.compare(0, folder.size(), folder) == 0)
          return away("its folder is not in files/");
      const std::string name = HostName(file.path);
      if (name.empty()) return away("this system cannot hold its name as it is");
      if (entry.form == FileForm::Link || entry.form == FileForm::Device)
        return away(entry.form == FileForm::Link ? "a symbolic link" : "a device");
      if (entry.form == FileForm::Audio) return away("its sectors are audio, kept as they are");
      const std::string target = InFolder(dir, "files/" + name);
      if (entry.form == FileForm::Directory) {
        try {
          MakeNewDirectory(target);
        } catch (const EStreamError& failure) {
          if (failure.fault() != StreamFault::Open) throw;
          return away("another name takes its place in files/");
        }
        file.file = name;
        dump.files.push_back(file);
        return true;
      }
      if (!ExtentsFault(extents, areas).empty()) return away("its sectors are not its own");
      for (const IsoFile& extent : extents) {
        if (SectorsOf(extent) > 0 && SectorsOfBlocks(dump, extent.lba, SectorsOf(extent)) < 0)
          return away("its sectors are not one run of a track");
        for (int64_t b = extent.lba; b < extent.lba + SectorsOf(extent); ++b)
          if (claimed[static_cast<size_t>(b - dump.fs_first)])
            return away("another file has its sectors");
      }
      std::unique_ptr<TFileStreamMy> out;
      try {
        out = std::make_unique<TFileStreamMy>(target, OpenKind::CreateNew, NewFileRules());
      } catch (const EStreamError& failure) {
        if (failure.fault() != StreamFault::Open) throw;
        return away("another name takes its place in files/");
      }
      std::vector<SectorRun> runs;
      std::vector<std::string> kept;
      int64_t offset = 0;
      bool fits = true;
      for (const IsoFile& extent : extents) {
        if (SectorsOf(extent) == 0) continue;
        SectorRun run;
        fits = dumper.FileRun(name, entry.form, extent.lba, extent.size, offset, *out, &run, &kept);
        if (!fits) break;
        offset += run.bytes;
        runs.push_back(run);
      }
      out->Release();
      if (!fits) {
        RemoveFileAt(target);
        return away("its sectors are not all of the form its record gives");
      }
      dumper.Keep(kept);
      for (const IsoFile& extent : extents)
        for (int64_t b = extent.lba; b < extent.lba + SectorsOf(extent); ++b)
          claimed[static_cast<size_t>(b - dump.fs_first)] = 1;
      file_runs.insert(file_runs.end(), runs.begin(), runs.end());
      file.file = name;
      file.size = offset;
      dump.files.push_back(file);
      ++in_files;
      progress::Step(offset);
      return true;
    });
  }
  std::sort(file_runs.begin(), file_runs.end(),
            [](const SectorRun& a, const SectorRun& b) { return a.sector < b.sector; });
  // The sectors no file holds, in order, split where a track starts.
  std::vector<int64_t> starts;
  for (const LayoutTrack& each : dump.tracks)
    starts.push_back(each.index0 ? *each.index0 : each.index1);
  starts.front() = 0;
  size_t next_run = 0;
  for (int64_t at = 0; at < dump.sectors;) {
    if (next_run < file_runs.size() && file_runs[next_run].sector == at) {
      dump.runs.push_back(file_runs[next_run]);
      at += file_runs[next_run++].sectors;
      continue;
    }
    size_t t = 0;
    while (t + 1 < starts.size() && starts[t + 1] <= at) ++t;
    int64_t stop = t + 1 < starts.size() ? starts[t + 1] : dump.sectors;
    if (next_run < file_runs.size()) stop = std::min(stop, file_runs[next_run].sector);
    dumper.OtherRuns(at, stop - at, dump.tracks[t].mode == TrackMode::Audio, dump.tracks[t].number);
    progress::Step((stop - at) * dump.sector_size);
    at = stop;
  }
  dumper.Finish();
  int64_t kept = 0;
  for (const SectorRun& run : dump.runs) kept += static_cast<int64_t>(run.kept.size());
  const std::string text = LayoutText(dump);
  const std::string layout_name = InFolder(dir, "layout.json");
  {
    TFileStreamMy file(NewNameOf(layout_name), OpenKind::CreateNew, NewFileRules());
    file.WriteExact(text.data(), static_cast<int64_t>(text.size()));
    file.Release();
  }
  SyncFileSystemOf(dir);
  RenameFileOver(NewNameOf(layout_name), layout_name);
  SyncDirectory(dir);
  output.Note(dir + ": " + std::to_string(in_files) + " files in files/, " +
              std::to_string(dump.runs.size()) + " runs of sectors in layout.json" +
              (kept > 0 ? ", " + std::to_string(kept) + " sectors kept as they are" : ""));
  return kExitDone;
}

}  // namespace

int DumpImage(const std::string& image, const std::string& dir, const ToolOutput& output) {
  const DiscLayout layout = ReadDiscLayoutFor(image, output, false);
  if (const int refused = RefuseUnfinishedReplace(image, output)) return refused;
  switch (PathKindOf(dir)) {
    case PathKind::Missing: MakeNewDirectory(dir); break;
    case PathKind::EmptyDirectory: break;
    default: return output.Fail(kExitBadInput, dir + " must be a new or an empty folder");
  }
  std::vector<LayoutTrack> tracks;
  if (TracksOfOneBin(layout, &tracks)) return Dump(image, dir, image, output);
  // Any other image is read as the one BIN a convert makes of it (a
  // GD-ROM's CHD: as its track files), beside the dump while it is made.
  const bool gd_rom = layout.kind == ImageKind::Gdi;
  const std::string sheet = InFolder(dir, gd_rom ? kScratchList : kScratchSheet);
  ConvertRequest convert;
  convert.in = image;
  convert.out = sheet;
  convert.quiet = true;
  convert.scratch = true;
  std::vector<std::string> made = {sheet, StemOf(sheet) + ".bin"};
  for (const Track& track : layout.tracks)
    made.push_back(TrackFileName(StemOf(sheet), track.number, layout.tracks.size()));
  struct Sweep {
    std::vector<std::string> made;
    ~Sweep() {
      ForgetScratchFiles();
      for (const std::string& name : made)
        if (PathKindOf(name) == PathKind::File) {
          try {
            RemoveFileAt(name);
          } catch (const EStreamError&) {
          }
        }
    }
  } sweep{made};
  if (const int failed = ConvertImage(convert, output)) return failed;
  return Dump(image, dir, sheet, output);
}
