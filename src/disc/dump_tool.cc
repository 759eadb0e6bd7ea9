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
#include "disc/journal/work_claim.h"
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
  // of it at `offset`, written to `out`: the run's index in runs(), or -1
  // where a sector is not of the file's form.  Its sectors' rebuilds are
  // checked on the helper cores, a batch of many files' at a time, and a
  // sector that does not come back is kept.
  int64_t FileRun(const std::string& name, FileForm form, int64_t block, int64_t bytes,
                  int64_t offset, TFileStreamMy& out);
  // The runs of a file are not the dump's: its sectors are another form.
  void Drop(const std::vector<int64_t>& runs);
  // Every check is done: the file runs that stand, in the BIN's order.
  std::vector<SectorRun> FileRuns();
  // The run of sectors no file holds, from `first` for `count`, split as
  // their builds differ; audio is one raw blob a track.
  void OtherRuns(int64_t first, int64_t count, bool audio, int track);
  void Keep(const std::vector<std::string>& sectors);
  void Finish();

 private:
  void Read(int64_t sector, int64_t count);
  // The checks queued go to the helper cores; those of the batch before
  // are waited for and their outcome taken.
  void Dispatch();
  void Apply(int turn);
  // The run so far is done: its blob written out and closed.
  void Flush(SectorRun& run, std::string& blob);
  // A blob's bytes so far go to its file, opened at the first.
  void Spill(const SectorRun& run, std::string& blob);

  const std::string& dir_;
  DumpLayout& layout_;
  BinReader& bin_;
  std::vector<uint8_t> batch_, wholes_;
  // A sector whose rebuild is checked: its run, its place there, how it
  // is made, and (in the turn's sectors) its 2352 bytes.
  struct Check {
    size_t run;
    int64_t n;
    SectorBuild build;
    int64_t lba, held;
  };
  std::vector<Check> checks_[2];
  std::vector<uint8_t> check_sectors_[2], exact_[2];
  int turn_ = 0;
  bool in_flight_ = false;
  std::vector<SectorRun> runs_;
  std::vector<uint8_t> dropped_;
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

// Sectors whose rebuilds are checked together on the helper cores.
constexpr size_t kCheckBatch = 2048;

int64_t Dumper::FileRun(const std::string& name, FileForm form, int64_t block, int64_t bytes,
                        int64_t offset, TFileStreamMy& out) {
  const int size = layout_.sector_size;
  const int64_t sectors = (bytes + kIsoBlockSize - 1) / kIsoBlockSize;
  SectorRun run;
  run.sector = SectorsOfBlocks(layout_, block, sectors);
  run.sectors = sectors;
  run.kind = RunKind::File;
  run.path = name;
  run.offset = offset;
  run.bytes = form == FileForm::Form2 ? sectors * static_cast<int64_t>(kXaSectorSize) : bytes;
  // Its place in runs_ is taken at once: checks queued name it, and take
  // their kept sectors there.
  const size_t index = runs_.size();
  runs_.emplace_back();
  dropped_.push_back(0);
  const auto refuse = [&] {
    dropped_[index] = 1;
    return int64_t{-1};
  };
  std::vector<BytePiece> pieces;
  std::vector<Check> checks;
  for (int64_t done = 0; done < sectors; done += kDumpBatch) {
    const int64_t count = std::min(kDumpBatch, sectors - done);
    Read(run.sector + done, count);
    if (size == static_cast<int>(kXaSectorSize))
      wholes_.resize(static_cast<size_t>(count) * kRawSectorSize);
    pieces.clear();
    checks.clear();
    for (int64_t j = 0; j < count; ++j) {
      const int64_t n = done + j;
      const int64_t lba = LbaOfSector(layout_, run.sector + n);
      uint8_t* sector = batch_.data() + j * size;
      // The sector as 2352 bytes (a 2048-byte one as it is).
      uint8_t* whole = sector;
      if (size == static_cast<int>(kXaSectorSize)) {
        whole = wholes_.data() + j * static_cast<int64_t>(kRawSectorSize);
        WholeSector(sector, size, lba, whole);
      }
      SectorBuild build;
      if (!BuildOfSector(whole, size, &build)) return refuse();
      if ((build == SectorBuild::Form2) != (form == FileForm::Form2)) return refuse();
      if (n == 0) run.build = build;
      if (build != run.build) return refuse();
      const int64_t data_size = static_cast<int64_t>(BuildDataSize(build));
      // A file's last sector holds its last bytes; the build pads it with
      // zeros, and a sector whose padding is not is kept.
      const int64_t held = build == SectorBuild::Form2
                               ? data_size
                               : std::min<int64_t>(data_size, bytes - n * kIsoBlockSize);
      checks.push_back({index, n, build, lba, held});
      const size_t data_at = build == SectorBuild::Plain   ? 0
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
        if (n == 0) run.subheader = own;
        if (own != run.subheader) run.subheaders.emplace_back(n, own);
      }
    }
    // Gather writes go in bounded lists of pieces.
    for (size_t p = 0; p < pieces.size(); p += 64)
      out.WriteGather(pieces.data() + p, static_cast<int>(std::min<size_t>(64, pieces.size() - p)));
    // The sectors wait for their check with the other files' (whole, as
    // the rebuild is compared with them).
    for (size_t c = 0; c < checks.size(); ++c) {
      const uint8_t* whole = size == static_cast<int>(kXaSectorSize)
                                 ? wholes_.data() + c * kRawSectorSize
                                 : batch_.data() + c * static_cast<size_t>(size);
      std::vector<uint8_t>& queued = check_sectors_[turn_];
      queued.insert(
          queued.end(), whole,
          whole + (size == static_cast<int>(kIsoBlockSize) ? kIsoBlockSize : kRawSectorSize));
      checks_[turn_].push_back(checks[c]);
      if (checks_[turn_].size() == kCheckBatch) Dispatch();
    }
  }
  // The checks taken so far put their kept sectors in its place.
  run.kept = std::move(runs_[index].kept);
  runs_[index] = std::move(run);
  return static_cast<int64_t>(index);
}

void Dumper::Dispatch() {
  const int turn = turn_;
  if (in_flight_) {
    for (Helper& core : cores_) core.Wait();
    Apply(turn ^ 1);
  }
  const size_t step =
      layout_.sector_size == static_cast<int>(kIsoBlockSize) ? kIsoBlockSize : kRawSectorSize;
  exact_[turn].assign(checks_[turn].size(), 1);
  for (int c = 0; c < kCheckCores; ++c)
    cores_[c].Start([this, c, turn, step] {
      const std::vector<Check>& checks = checks_[turn];
      for (size_t j = static_cast<size_t>(c); j < checks.size(); j += kCheckCores)
        exact_[turn][j] = Rebuilds(check_sectors_[turn].data() + j * step, checks[j].build,
                                   checks[j].lba, checks[j].held);
    });
  in_flight_ = true;
  turn_ ^= 1;
  checks_[turn_].clear();
  check_sectors_[turn_].clear();
}

void Dumper::Apply(int turn) {
  const size_t step =
      layout_.sector_size == static_cast<int>(kIsoBlockSize) ? kIsoBlockSize : kRawSectorSize;
  std::vector<std::string> kept;
  for (size_t j = 0; j < checks_[turn].size(); ++j) {
    const Check& check = checks_[turn][j];
    if (exact_[turn][j] || dropped_[check.run]) continue;
    runs_[check.run].kept.emplace_back(check.n, kept_count_ + static_cast<int64_t>(kept.size()));
    // Kept as the BIN holds it (a 2336-byte sector without its sync and
    // header).
    const uint8_t* whole = check_sectors_[turn].data() + j * step;
    const size_t skip = layout_.sector_size == static_cast<int>(kXaSectorSize) ? kHeaderEnd : 0;
    kept.emplace_back(reinterpret_cast<const char*>(whole + skip),
                      static_cast<size_t>(layout_.sector_size));
  }
  Keep(kept);
}

void Dumper::Drop(const std::vector<int64_t>& runs) {
  for (int64_t run : runs) dropped_[static_cast<size_t>(run)] = 1;
}

std::vector<SectorRun> Dumper::FileRuns() {
  // The checks left: this batch, and the one before it.
  Dispatch();
  for (Helper& core : cores_) core.Wait();
  Apply(turn_ ^ 1);
  in_flight_ = false;
  std::vector<SectorRun> runs;
  for (size_t r = 0; r < runs_.size(); ++r)
    if (!dropped_[r]) runs.push_back(std::move(runs_[r]));
  std::sort(runs.begin(), runs.end(),
            [](const SectorRun& a, const SectorRun& b) { return a.sector < b.sector; });
  return runs;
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
      if (!plain) WholeSector(sector, size, lba, whole);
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

int Dump(const std::string& image, const std::string& dir, const std::string& bin_image, bool dvd,
         const ToolOutput& output) {
  const DiscLayout layout = ReadDiscLayout(bin_image);
  DumpLayout dump;
  dump.image = BaseNameOf(image);
  dump.dvd = dvd;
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
  if (dump.sectors > MaxLayoutSectors(dump.sector_size))
    return output.Fail(kExitBadInput, image + " has " + std::to_string(dump.sectors) +
                                          " sectors, more than a disc a dump takes (" +
                                          std::to_string(MaxLayoutSectors(dump.sector_size)) +
                                          "); nothing written");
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
      // A name that is there already (two versions of one name, one name
      // in two letter cases where the system ignores case) stays out; any
      // other failure to make a file is the dump's.
      if (PathKindOf(target) != PathKind::Missing)
        return away("another name takes its place in files/");
      if (entry.form == FileForm::Directory) {
        MakeNewDirectory(target);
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
      auto out = std::make_unique<TFileStreamMy>(target, OpenKind::CreateNew, NewFileRules());
      std::vector<int64_t> runs;
      int64_t offset = 0;
      bool fits = true;
      for (const IsoFile& extent : extents) {
        if (SectorsOf(extent) == 0) continue;
        const int64_t run = dumper.FileRun(name, entry.form, extent.lba, extent.size, offset, *out);
        fits = run >= 0;
        if (!fits) break;
        runs.push_back(run);
        offset += entry.form == FileForm::Form2
                      ? SectorsOf(extent) * static_cast<int64_t>(kXaSectorSize)
                      : extent.size;
      }
      out->Release();
      if (!fits) {
        dumper.Drop(runs);
        RemoveFileAt(target);
        return away("its sectors are not all of the form its record gives");
      }
      for (const IsoFile& extent : extents)
        for (int64_t b = extent.lba; b < extent.lba + SectorsOf(extent); ++b)
          claimed[static_cast<size_t>(b - dump.fs_first)] = 1;
      file.file = name;
      file.size = offset;
      dump.files.push_back(file);
      ++in_files;
      progress::Step(offset);
      return true;
    });
  }
  const std::vector<SectorRun> file_runs = dumper.FileRuns();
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
  if (static_cast<int64_t>(text.size()) > kMaxLayoutBytes)
    return output.Fail(kExitBadInput, image + ": its layout would take " +
                                          std::to_string(text.size()) +
                                          " bytes, more than build reads (" +
                                          std::to_string(kMaxLayoutBytes >> 20) + " MiB); " + dir +
                                          " holds no layout.json");
  const std::string layout_name = InFolder(dir, kLayoutName);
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
  const bool direct = TracksOfOneBin(layout, &tracks);
  // Any other image is read as the one BIN a convert makes of it (a
  // GD-ROM's CHD: as its track files), beside the dump while it is made.
  const bool gd_rom = layout.kind == ImageKind::Gdi;
  const std::string sheet = InFolder(dir, gd_rom ? kScratchList : kScratchSheet);
  // What the dump makes that is not the dump: claimed before anything is
  // written, so that recover DIR removes it after a kill.
  std::vector<std::string> made = {NewNameOf(InFolder(dir, kLayoutName))};
  if (!direct) {
    std::vector<std::string> files = {sheet, StemOf(sheet) + ".bin"};
    for (const Track& track : layout.tracks)
      files.push_back(TrackFileName(StemOf(sheet), track.number, layout.tracks.size()));
    for (const std::string& file : files) {
      made.push_back(file);
      made.push_back(NewNameOf(file));
    }
  }
  // Removes them and the claim, done or not; true when it could.
  const auto sweep = [&made, &dir](const FileClaim* claim) {
    ForgetScratchFiles();
    try {
      for (const std::string& name : made)
        if (PathKindOf(name) == PathKind::File) RemoveFileAt(name);
      if (claim) RemoveWorkClaim(DumpClaimOwner(dir));
      return true;
    } catch (const EStreamError&) {
      return false;  // the claim stays: recover DIR removes what is left
    }
  };
  std::unique_ptr<FileClaim> claim;
  try {
    claim = std::make_unique<FileClaim>(DumpClaimOwner(dir));
    for (const std::string& name : made) claim->Made(name);
    int status = kExitDone;
    if (direct) {
      status = Dump(image, dir, image, false, output);
    } else {
      ConvertRequest convert;
      convert.in = image;
      convert.out = sheet;
      convert.quiet = true;
      convert.scratch = true;
      status = ConvertImage(convert, output);
      if (status == kExitDone) status = Dump(image, dir, sheet, layout.dvd, output);
    }
    if (!sweep(claim.get()))
      return output.Fail(kExitFailed, "removing the dump's scratch files from " + dir +
                                          " failed: zudrel-disc recover " + dir + " removes them");
    return status;
  } catch (const EStreamError& failure) {
    const bool swept = sweep(claim.get());
    return output.Fail(
        kExitFailed,
        "dump into " + dir + " failed: " + failure.what() + "; " + dir +
            " holds no layout.json: it is no dump (remove it and dump "
            "again" +
            (swept ? ")" : "; zudrel-disc recover " + dir + " removes its scratch files first)"));
  } catch (...) {
    // The image's own fault is the line to give; the scratch goes.
    sweep(claim.get());
    throw;
  }
}
