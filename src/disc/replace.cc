#include "disc/replace.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "disc/journal.h"
#include "disc/journal_gate.h"
#include "io/file_identity.h"
#include "io/file_system.h"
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

// Goes through the file's sectors a batch at a time: `visit` gets the
// sectors as the image holds them and as NEWFILE's bytes make them.
using SectorVisitor =
    std::function<void(int64_t lba, int64_t count, const uint8_t* held, const uint8_t* made)>;
void WalkNewSectors(DataTrack& track, const ReplacePlan& plan, DataMode mode, TFileStreamMy& source,
                    const SectorVisitor& visit) {
  const int sector_size = track.sector_size();
  const size_t per_sector = BytesPerSector(mode, sector_size);
  const size_t batch_bytes = static_cast<size_t>(kBatchSectors) * static_cast<size_t>(sector_size);
  std::vector<uint8_t> held(batch_bytes), made(batch_bytes);
  std::vector<uint8_t> incoming(static_cast<size_t>(kBatchSectors) * per_sector);
  int64_t left =
      mode == DataMode::UserData ? plan.new_size : plan.sectors * static_cast<int64_t>(per_sector);
  source.SetPosition(0);
  for (int64_t done = 0; done < plan.sectors;) {
    const int64_t n = std::min(kBatchSectors, plan.sectors - done);
    track.ReadSectors(plan.extent.lba + done, n, held.data());
    made = held;
    const int64_t want = std::min<int64_t>(left, n * static_cast<int64_t>(per_sector));
    if (want > 0) source.ReadExact(incoming.data(), want);
    for (int64_t k = 0; k < n; ++k) {
      const int64_t from = k * static_cast<int64_t>(per_sector);
      const size_t length = static_cast<size_t>(
          std::clamp<int64_t>(want - from, 0, static_cast<int64_t>(per_sector)));
      PutNewBytes(made.data() + static_cast<size_t>(k) * static_cast<size_t>(sector_size),
                  sector_size, mode, incoming.data() + from, length);
    }
    left -= want;
    visit(plan.extent.lba + done, n, held.data(), made.data());
    done += n;
  }
}

// Writes the new image: the file's sectors whose bytes change (each run of
// them in one request), then the directory sectors.  Returns how many of the
// file's sectors changed.
int64_t WriteNewBytes(DataTrack& track, const ReplacePlan& plan, DataMode mode,
                      TFileStreamMy& source) {
  const int sector_size = track.sector_size();
  const size_t size = static_cast<size_t>(sector_size);
  int64_t changed = 0;
  WalkNewSectors(track, plan, mode, source,
                 [&](int64_t lba, int64_t count, const uint8_t* held, const uint8_t* made) {
                   auto differs = [&](int64_t k) {
                     return std::memcmp(held + static_cast<size_t>(k) * size,
                                        made + static_cast<size_t>(k) * size, size) != 0;
                   };
                   for (int64_t k = 0; k < count;) {
                     if (!differs(k)) {
                       ++k;
                       continue;
                     }
                     int64_t end = k + 1;
                     while (end < count && differs(end)) ++end;
                     track.WriteSectors(lba + k, end - k, made + static_cast<size_t>(k) * size);
                     changed += end - k;
                     k = end;
                   }
                 });
  std::vector<uint8_t> sector(static_cast<size_t>(sector_size));
  for (int64_t lba : plan.record_sectors) {
    track.ReadSector(lba, sector.data());
    const SectorPlace place = PlaceOf(sector.data(), sector_size);
    for (const RecordPlace& record : plan.records)
      if (record.lba == lba)
        PutBoth32(
            sector.data() + place.data_offset + static_cast<size_t>(record.offset) + kSizeField,
            static_cast<uint32_t>(plan.new_size));
    Regenerate(sector.data(), sector_size);
    track.WriteSectors(lba, 1, sector.data());
  }
  return changed;
}

// "1 sector", "2 sectors".
std::string Counted(int64_t count, const std::string& thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The original bytes of every sector the plan changes, into the journal.
void WriteJournal(DataTrack& track, const ReplacePlan& plan, JournalWriter& journal) {
  const size_t sector_size = static_cast<size_t>(track.sector_size());
  std::vector<uint8_t> batch(static_cast<size_t>(kBatchSectors) * sector_size);
  for (int64_t done = 0; done < plan.sectors;) {
    const int64_t n = std::min(kBatchSectors, plan.sectors - done);
    track.ReadSectors(plan.extent.lba + done, n, batch.data());
    journal.Add(track.OffsetOf(plan.extent.lba + done), batch.data(),
                static_cast<size_t>(n) * sector_size);
    done += n;
  }
  for (int64_t lba : plan.record_sectors) {
    track.ReadSector(lba, batch.data());
    journal.Add(track.OffsetOf(lba), batch.data(), sector_size);
  }
  journal.Finish();
}

// True when the file PATH names is found where the plan put it, with its
// new size, and each of its sectors reads back as the replace made it from
// NEWFILE (in --raw, with the sector's own sync and address and its EDC/ECC
// regenerated), so that putting NEWFILE's bytes in once more would change
// nothing.
bool ReadsBackAs(const Track& placed, const std::string& path, const ReplacePlan& plan,
                 DataMode mode, TFileStreamMy& source) {
  DataTrack track(placed, false);
  const FoundFile found = FindIsoFile(track, {NameSet::Automatic, false}, path);
  if (found.outcome != FindOutcome::Found || found.extents.size() != 1 ||
      found.extents.front().lba != plan.extent.lba || found.extents.front().size != plan.new_size)
    return false;
  bool same = true;
  const size_t sector_size = static_cast<size_t>(track.sector_size());
  WalkNewSectors(track, plan, mode, source,
                 [&](int64_t, int64_t count, const uint8_t* held, const uint8_t* made) {
                   same = same &&
                          std::memcmp(held, made, static_cast<size_t>(count) * sector_size) == 0;
                 });
  track.stream().Release();
  return same;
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

  const std::string journal = JournalName(request.image);
  try {
    // A replace changes neither the image's size nor its sector 16.
    const ImageState state = StateOf(placed, track.stream());
    JournalWriter writer(
        journal, {state.data_file, state.size, state.size, state.fingerprint, state.fingerprint});
    try {
      WriteJournal(track, plan, writer);
    } catch (const EStreamError&) {
      RemoveFileAt(journal);  // the image was not touched
      throw;
    }
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "cannot write the journal " + journal + ": " + failure.what() +
                                        "; the image is unchanged");
  }
  int64_t changed = 0;
  try {
    changed = WriteNewBytes(track, plan, request.mode, *source);
    track.stream().Release();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "writing " + placed.file + " failed: " + failure.what() +
                                        "; run zudrel-disc recover " + request.image +
                                        " to restore the old image");
  }
  // Whatever stops the read-back (a stream, the layout, the file system),
  // the image is written and its journal kept.
  const auto after_writing = [&](const std::runtime_error& failure) {
    return output.Fail(kExitFailed, "after writing: " + std::string(failure.what()) +
                                        "; run zudrel-disc recover " + request.image +
                                        " to restore the old image");
  };
  try {
    if (!ReadsBackAs(placed, request.path, plan, request.mode, *source))
      return output.Fail(kExitFailed, shown + " does not read back as " + request.new_file +
                                          "; the journal is kept: run zudrel-disc recover " +
                                          request.image + " to restore the old image");
    source->Release();
    RemoveFileAt(journal);
    SyncDirectory(FolderOf(journal));
  } catch (const EStreamError& failure) {
    return after_writing(failure);
  } catch (const EDiscError& failure) {
    return after_writing(failure);
  } catch (const EIsoError& failure) {
    return after_writing(failure);
  }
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
