#include "disc/replace.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "disc/execute_edit.h"
#include "disc/journal_gate.h"
#include "io/file_identity.h"
#include "ls/file_paths.h"
#include "ls/file_search.h"
#include "ls/volume_areas.h"
#include "sector/edc_ecc.h"

namespace {

constexpr int64_t kBlock = kIsoBlockSize, kDescriptorSector = 16;
constexpr size_t kRaw = kRawSectorSize, kSizeField = 10;

// A directory record to be given the new size: where it lies.
struct RecordPlace {
  int64_t lba;
  int offset;
  bool operator<(const RecordPlace& other) const {
    return lba != other.lba ? lba < other.lba : offset < other.offset;
  }
};

void PutBoth32(uint8_t* field, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    field[i] = static_cast<uint8_t>(value >> (8 * i));
    field[7 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Regenerates the EDC and ECC of a changed sector of a raw track.
void Regenerate(uint8_t* sector, int sector_size) {
  if (sector_size == int{kUserDataSize}) return;
  uint8_t raw[kRaw] = {};
  uint8_t* whole = sector;
  if (sector_size == int{kXaSectorSize}) {  // as a raw Mode 2 sector: the header takes no part
    std::memcpy(raw, kSyncPattern, kSyncSize);
    raw[kHeaderEnd - 1] = 2;
    std::memcpy(raw + kHeaderEnd, sector, kXaSectorSize);
    whole = raw;
  }
  const SectorKind kind = ClassifySector(whole);
  if (kind == SectorKind::Mode1 || kind == SectorKind::Mode2Form1 || kind == SectorKind::Mode2Form2)
    RepairSector(whole, kind);
  if (sector_size == int{kXaSectorSize}) std::memcpy(sector, raw + kHeaderEnd, kXaSectorSize);
}

// Every record of the primary and the Joliet tree that points at `extent`.
std::set<RecordPlace> RecordsPointingAt(DataTrack& track, const IsoFile& extent) {
  std::set<RecordPlace> places;
  const FileVisitor collect = [&](const std::vector<IsoFile>& extents) {
    for (const IsoFile& file : extents)
      if (file.form != FileForm::Directory && file.lba == extent.lba && file.size == extent.size)
        places.insert({file.record_lba, file.record_offset});
    return true;
  };
  ListPrimaryAndJoliet(track, false, collect);
  return places;
}

// What a replace changes: the file's sectors, and the directory sectors
// whose records get the new size.
struct ReplacePlan {
  IsoFile extent;
  int64_t sectors = 0;
  int64_t new_size = 0;
  std::set<RecordPlace> records;        // empty when the size stays
  std::vector<int64_t> record_sectors;  // the sectors that hold them
};

// The new bytes of one sector of the file: `next` holds NEWFILE's bytes
// for it (the user data, the payload or the raw sector), `length` of them.
void PutNewBytes(uint8_t* sector, int sector_size, DataMode mode, const uint8_t* next,
                 size_t length) {
  const SectorPlace place = PlaceOf(sector, sector_size);
  // A sector whose bytes stay the same keeps its EDC and ECC as they are,
  // right or wrong.
  std::vector<uint8_t> before(sector, sector + sector_size);
  switch (mode) {
    case DataMode::UserData:
      std::memset(sector + place.data_offset, 0, static_cast<size_t>(kBlock));
      std::memcpy(sector + place.data_offset, next, length);
      break;
    case DataMode::Form2Payload: std::memcpy(sector + place.data_offset, next, length); break;
    case DataMode::Raw:
      // The sync and the address stay the sector's own: they say where it is.
      if (sector_size == static_cast<int>(kRaw))
        std::memcpy(sector + kHeaderEnd, next + kHeaderEnd, kRaw - kHeaderEnd);
      else
        std::memcpy(sector, next, length);
      break;
  }
  if (std::memcmp(before.data(), sector, before.size()) != 0) Regenerate(sector, sector_size);
}

// The bytes of NEWFILE one sector takes in `mode`.
size_t BytesPerSector(DataMode mode, int sector_size) {
  switch (mode) {
    case DataMode::UserData: return static_cast<size_t>(kBlock);
    case DataMode::Form2Payload: return kForm2PayloadSize;
    case DataMode::Raw: return static_cast<size_t>(sector_size);
  }
  return 0;
}

// "1 sector", "2 sectors".
std::string Counted(int64_t count, const std::string& thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The edit a replace makes: the file's sectors from NEWFILE, then the
// directory sectors whose records get the new size.
EditPlan PlanOf(DataTrack& track, const ReplacePlan& plan, DataMode mode, TFileStreamMy& source) {
  EditPlan edit;
  edit.data = track.track();
  const int sector_size = track.sector_size();
  const size_t size = static_cast<size_t>(sector_size);
  const int64_t per_sector = static_cast<int64_t>(BytesPerSector(mode, sector_size));
  const int64_t total = mode == DataMode::UserData ? plan.new_size : plan.sectors * per_sector;
  SectorWrite file;
  file.offset = track.OffsetOf(plan.extent.lba);
  file.sectors = plan.sectors;
  file.make = [&source, size, sector_size, per_sector, total, mode](
                  int64_t first, int64_t count, const uint8_t* held, ImageBefore&, uint8_t* made) {
    std::memcpy(made, held, static_cast<size_t>(count) * size);
    std::vector<uint8_t> incoming(static_cast<size_t>(count * per_sector));
    const int64_t from = first * per_sector;
    const int64_t want = std::clamp<int64_t>(total - from, 0, count * per_sector);
    if (want > 0) {
      source.SetPosition(from);
      source.ReadExact(incoming.data(), want);
    }
    for (int64_t k = 0; k < count; ++k) {
      const int64_t start = k * per_sector;
      const size_t length = static_cast<size_t>(std::clamp<int64_t>(want - start, 0, per_sector));
      PutNewBytes(made + static_cast<size_t>(k) * size, sector_size, mode, incoming.data() + start,
                  length);
    }
  };
  edit.writes.push_back(std::move(file));
  for (int64_t lba : plan.record_sectors) {
    SectorWrite records;
    records.offset = track.OffsetOf(lba);
    records.sectors = 1;
    records.make = [&plan, lba, size, sector_size](int64_t, int64_t, const uint8_t* held,
                                                   ImageBefore&, uint8_t* made) {
      std::memcpy(made, held, size);
      const SectorPlace place = PlaceOf(made, sector_size);
      for (const RecordPlace& record : plan.records)
        if (record.lba == lba)
          PutBoth32(made + place.data_offset + static_cast<size_t>(record.offset) + kSizeField,
                    static_cast<uint32_t>(plan.new_size));
      Regenerate(made, sector_size);
    };
    edit.writes.push_back(std::move(records));
  }
  return edit;
}

std::string RecordList(const ReplacePlan& plan) {
  std::string list;
  for (const RecordPlace& record : plan.records)
    list += "set the size in the directory record at LBA " + std::to_string(record.lba) +
            ", byte " + std::to_string(record.offset) + ": " + std::to_string(plan.extent.size) +
            " -> " + std::to_string(plan.new_size) + "\n";
  return list;
}

}  // namespace

int ReplaceFile(const ReplaceRequest& request, const ToolOutput& output) {
  const DiscLayout layout = ReadDiscLayout(request.image);
  const Track& placed = layout.file_system;
  // The image is locked first: a journal beside an image that another
  // process holds belongs to that process's edit, still under way.
  DataTrack track(placed, !request.dry_run);
  if (const int refused = RefuseUnfinishedReplace(request.image, output)) return refused;
  const FoundFile found = FindIsoFile(track, {NameSet::Automatic, false}, request.path);
  if (found.outcome == FindOutcome::NotFound) return output.Fail(kExitNotFound, found.message);
  if (found.outcome == FindOutcome::Ambiguous) return output.Fail(kExitBadInput, found.message);
  const IsoFile& file = found.extents.front();
  const std::string shown = Abridged(ShownPath(file.path, false));
  if (file.form == FileForm::Link)
    return output.Fail(kExitBadInput, shown + " is a symbolic link: replace its target");
  if (found.extents.size() > 1)
    return output.Fail(kExitBadInput, shown + " is recorded in " +
                                          std::to_string(found.extents.size()) +
                                          " extents: only a file of one extent is replaced");
  ReplacePlan plan;
  plan.extent = file;
  plan.sectors = SectorsOf(file);
  if (const std::string fault = ExtentsFault(found.extents, ListVolumeAreas(track)); !fault.empty())
    return output.Fail(kExitBadInput, shown + ": " + fault + ": the image is damaged");
  const FileSectors sectors = ExamineSectors(track, found.extents);
  const std::string refusal = ModeRefusal(track, found.extents, sectors, request.mode);
  if (!refusal.empty()) return output.Fail(kExitBadInput, shown + ": " + refusal);

  OpenRules rules;
  rules.regular_only = true;
  std::unique_ptr<TFileStreamMy> source;
  FileId image_id;
  try {
    source = std::make_unique<TFileStreamMy>(request.new_file, OpenKind::Read, rules);
  } catch (const EStreamError& failure) {
    const bool same = FileIdOf(request.new_file, &image_id) && image_id == track.stream().id();
    return output.Fail(kExitBadInput, same ? request.new_file + " is the image itself"
                                           : "cannot open NEWFILE: " + std::string(failure.what()));
  }
  if ((FileIdOf(request.image, &image_id) && image_id == source->id()) ||
      source->id() == track.stream().id())
    return output.Fail(kExitBadInput, request.new_file + " is the image itself");
  const int64_t new_size = source->Size();
  if (request.mode == DataMode::UserData) {
    const int64_t room = plan.sectors * kBlock;
    if (new_size > room)
      return output.Fail(kExitBadInput, request.new_file + " has " + std::to_string(new_size) +
                                            " bytes; " + shown + " has " +
                                            std::to_string(plan.sectors) +
                                            " sectors, which hold at most " + std::to_string(room) +
                                            " bytes: nothing changed");
    plan.new_size = new_size;
  } else {
    const int64_t wanted = FileDataSize(track, found.extents, request.mode);
    if (new_size != wanted)
      return output.Fail(kExitBadInput, request.new_file + " has " + std::to_string(new_size) +
                                            " bytes, not the " + std::to_string(wanted) + " of " +
                                            shown + "'s " + std::to_string(plan.sectors) +
                                            " sectors: nothing changed");
    plan.new_size = file.size;
  }
  if (plan.new_size != file.size) {
    plan.records = RecordsPointingAt(track, file);
    std::set<int64_t> lbas;
    for (const RecordPlace& record : plan.records) {
      if (record.lba == kDescriptorSector)
        return output.Fail(kExitBadInput, shown + ": a directory record of it lies in sector 16");
      lbas.insert(record.lba);
    }
    plan.record_sectors.assign(lbas.begin(), lbas.end());
  }
  const std::string range = plan.sectors == 0 ? "no sector"
                                              : "sectors " + std::to_string(file.lba) + " to " +
                                                    std::to_string(file.lba + plan.sectors - 1);
  if (request.dry_run) {
    const std::string text = "write " + range + " (" + std::to_string(plan.sectors) +
                             " sectors) of " + shown + "\n" + RecordList(plan);
    return output.Report(text) ? kExitDone : output.ReportLost();
  }

  EditPlan edit = PlanOf(track, plan, request.mode, *source);
  // The file is found by its name where the plan put it, with its new size.
  edit.check = [&] {
    DataTrack written(placed, false);
    const FoundFile again = FindIsoFile(written, {NameSet::Automatic, false}, request.path);
    written.stream().Release();
    return again.outcome == FindOutcome::Found && again.extents.size() == 1 &&
           again.extents.front().lba == file.lba && again.extents.front().size == plan.new_size;
  };
  edit.readback_fault = shown + " does not read back as " + request.new_file;
  EditDone done_edit;
  if (const int failed = ExecuteEdit(request.image, edit, track.stream(), output, &done_edit))
    return failed;
  source->Release();
  const int64_t changed = done_edit.changed.front();
  std::string done = shown + " replaced: " + std::to_string(changed) + " of " +
                     Counted(plan.sectors, "sector") + " changed, " +
                     Counted(static_cast<int64_t>(plan.records.size()), "directory record") +
                     " written";
  if (track.sector_size() == kBlock)
    done +=
        "; this image has no EDC/ECC: the tails of its companions are now stale (merge with "
        "zudrel, then zudrel-edc fix --changed-from the original)";
  else
    done += ", their EDC/ECC regenerated";
  output.Note(done);
  return kExitDone;
}
