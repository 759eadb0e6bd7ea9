#include "disc/replace.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "disc/execute_edit.h"
#include "disc/grown_file.h"
#include "disc/journal_gate.h"
#include "io/file_identity.h"
#include "io/in_out_error.h"
#include "io/text_file.h"
#include "ls/file_paths.h"
#include "ls/file_search.h"
#include "ls/volume_areas.h"
#include "sector/edc_ecc.h"

namespace {

constexpr int64_t kBlock = kIsoBlockSize, kDescriptorSector = 16;
constexpr size_t kRaw = kRawSectorSize, kXarLengthField = 1, kExtentField = 2, kSizeField = 10;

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
  // A move: the file's new sectors, each made anew like the file's own
  // (header, subheader, form), and the descriptors given the new volume size.
  bool moved = false;
  Placement place;
  int64_t new_sectors = 0;
  std::vector<uint8_t> model;     // a sector of the file, for its header and subheader
  uint8_t last_submode_bits = 0;  // end of record and of file, as on its old last sector
  bool form2_edc_zero = false;    // the disc leaves Form 2 EDC uncomputed
  std::vector<int64_t> descriptor_sectors;
  // The data track's growth: the tracks after it on the disc start that
  // many sectors later; those in its file (`moving`) have their bytes moved
  // and the sheet's times rewritten (`new_sheet`).
  int64_t growth = 0;
  std::vector<Track> later, moving;
  std::string new_sheet;
  int grown_track = 0;  // the last track of the file system, when not the data track
};

// The last address of a disc, 99:59:74, and the frames of 80 minutes.
constexpr int64_t kLastDiscFrame = 99 * kFramesPerMinute + 59 * kFramesPerSecond + 74,
                  kEightyMinutes = 80 * kFramesPerMinute;

// The XA submode bits of a record's and a file's end.
constexpr uint8_t kEndOfRecord = 0x01, kEndOfFile = 0x80;

// A new sector of a moved file at `lba` of the track: the model's header and
// subheader with the address of its place, the end bits on the last one,
// no data yet.
void MakeNewSector(const ReplacePlan& plan, const DataTrack& track, int64_t lba, bool last,
                   uint8_t* sector) {
  const size_t size = static_cast<size_t>(track.sector_size());
  std::memset(sector, 0, size);
  if (size == kUserDataSize) return;
  size_t subheader = 0;
  if (size == kRawSectorSize) {
    std::memcpy(sector, plan.model.data(), kHeaderEnd);
    PutSectorAddress(sector, track.track().first_lba + lba);
    subheader = kHeaderEnd;
    if (sector[kHeaderEnd - 1] != 2) return;  // Mode 1: no subheader
  }
  std::memcpy(sector + subheader, plan.model.data() + subheader, kSubheaderSize);
  for (size_t copy : {subheader + 2, subheader + 6}) {
    sector[copy] = static_cast<uint8_t>(sector[copy] & ~(kEndOfRecord | kEndOfFile));
    if (last) sector[copy] = static_cast<uint8_t>(sector[copy] | plan.last_submode_bits);
  }
}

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
  const int64_t first_lba = plan.moved ? plan.place.lba : plan.extent.lba;
  const int64_t sectors = plan.moved ? plan.new_sectors : plan.sectors;
  const int64_t total = mode == DataMode::UserData ? plan.new_size : sectors * per_sector;
  SectorWrite file;
  file.offset = track.OffsetOf(first_lba);
  file.sectors = sectors;
  file.make = [&plan, &track, &source, size, sector_size, per_sector, total, mode, first_lba,
               sectors](int64_t first, int64_t count, const uint8_t* held, ImageBefore&,
                        uint8_t* made) {
    std::memcpy(made, held, static_cast<size_t>(count) * size);
    for (int64_t k = 0; plan.moved && k < count; ++k)
      MakeNewSector(plan, track, first_lba + first + k, first + k + 1 == sectors,
                    made + static_cast<size_t>(k) * size);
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
      uint8_t* sector = made + static_cast<size_t>(k) * size;
      PutNewBytes(sector, sector_size, mode, incoming.data() + start, length);
      if (plan.moved && plan.form2_edc_zero &&
          PlaceOf(sector, sector_size).form == SectorForm::Form2)
        std::memset(sector + size - 4, 0, 4);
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
      for (const RecordPlace& record : plan.records) {
        if (record.lba != lba) continue;
        uint8_t* bytes = made + place.data_offset + static_cast<size_t>(record.offset);
        PutBoth32(bytes + kSizeField, static_cast<uint32_t>(plan.new_size));
        if (plan.moved) {
          bytes[kXarLengthField] = 0;  // its extended attributes stay behind
          PutBoth32(bytes + kExtentField, static_cast<uint32_t>(plan.place.lba));
        }
      }
      Regenerate(made, sector_size);
    };
    edit.writes.push_back(std::move(records));
  }
  for (int64_t lba : plan.descriptor_sectors) {
    SectorWrite descriptor;
    descriptor.offset = track.OffsetOf(lba);
    descriptor.sectors = 1;
    descriptor.make = [&plan, size, sector_size](int64_t, int64_t, const uint8_t* held,
                                                 ImageBefore&, uint8_t* made) {
      std::memcpy(made, held, size);
      const SectorPlace place = PlaceOf(made, sector_size);
      PutBoth32(made + place.data_offset + kVolumeSpaceSizeField,
                static_cast<uint32_t>(plan.place.new_volume));
      Regenerate(made, sector_size);
    };
    edit.writes.push_back(std::move(descriptor));
  }
  if (plan.place.tail_sectors > 0) {
    // The tracks after the data track in its file, their bytes as they were.
    SectorWrite tail;
    const int64_t from = plan.place.tail_offset;
    tail.offset = from + plan.growth * sector_size;
    tail.sectors = plan.place.tail_sectors;
    tail.make = [from, sector_size](int64_t first, int64_t count, const uint8_t*,
                                    ImageBefore& before, uint8_t* made) {
      before.Read(from + first * sector_size, count * sector_size, made);
    };
    edit.writes.push_back(std::move(tail));
  }
  return edit;
}

// "track 2", "tracks 2 to 5".
std::string TrackRange(const std::vector<Track>& tracks) {
  if (tracks.size() == 1) return "track " + std::to_string(tracks.front().number);
  return "tracks " + std::to_string(tracks.front().number) + " to " +
         std::to_string(tracks.back().number);
}

// What a move did, for a build script that patches the game's own tables.
std::string MapOf(const ReplacePlan& plan, const std::string& shown) {
  const auto side = [](int64_t lba, int64_t sectors, int64_t size) {
    return nlohmann::ordered_json{{"lba", lba}, {"sectors", sectors}, {"size", size}};
  };
  nlohmann::ordered_json map;
  map["path"] = shown;
  map["moved"] = plan.moved;
  map["old"] = side(plan.extent.lba, plan.sectors, plan.extent.size);
  map["new"] = plan.moved ? side(plan.place.lba, plan.new_sectors, plan.new_size)
                          : side(plan.extent.lba, plan.sectors, plan.new_size);
  map["tracks"] = nlohmann::ordered_json::array();
  for (const Track& track : plan.later)
    map["tracks"].push_back({{"number", track.number},
                             {"file", track.file},
                             {"old_first_lba", track.first_lba},
                             {"new_first_lba", track.first_lba + plan.growth},
                             {"sectors", track.sectors},
                             {"bytes_moved", std::any_of(plan.moving.begin(), plan.moving.end(),
                                                         [&](const Track& moving) {
                                                           return moving.number == track.number;
                                                         })}});
  return map.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string RecordList(const ReplacePlan& plan) {
  std::string list;
  for (const RecordPlace& record : plan.records)
    list += std::string(plan.moved ? "set the extent and size" : "set the size") +
            " in the directory record at LBA " + std::to_string(record.lba) + ", byte " +
            std::to_string(record.offset) + ": " +
            (plan.moved ? std::to_string(plan.extent.lba) + "/" : "") +
            std::to_string(plan.extent.size) + " -> " +
            (plan.moved ? std::to_string(plan.place.lba) + "/" : "") +
            std::to_string(plan.new_size) + "\n";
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
  if (!request.map.empty()) {
    const std::vector<FileId> image_files = FilesOfImage(request.image, layout);
    FileId map_id;
    if (FileIdOf(request.map, &map_id) &&
        (map_id == source->id() ||
         std::find(image_files.begin(), image_files.end(), map_id) != image_files.end()))
      return output.Fail(
          kExitBadInput,
          request.map + " is " +
              (map_id == source->id() ? "NEWFILE" : "a file of the image " + request.image) +
              ": the map is not written over it");
  }
  const int64_t new_size = source->Size();
  // The sectors NEWFILE needs, where it does not fit the file's own.
  int64_t needed = 0;
  std::string shortfall;
  if (request.mode == DataMode::UserData) {
    const int64_t room = plan.sectors * kBlock;
    if (new_size > room) {
      needed = (new_size + kBlock - 1) / kBlock;
      shortfall = request.new_file + " has " + std::to_string(new_size) + " bytes; " + shown +
                  " has " + Counted(plan.sectors, "sector") + ", which hold at most " +
                  std::to_string(room) + " bytes (" + std::to_string(new_size - room) + " missing)";
    }
    plan.new_size = new_size;
  } else {
    const int64_t wanted = FileDataSize(track, found.extents, request.mode);
    const int64_t per_sector =
        static_cast<int64_t>(BytesPerSector(request.mode, track.sector_size()));
    if (new_size != wanted && (!request.move || new_size < wanted || new_size % per_sector != 0))
      return output.Fail(kExitBadInput, request.new_file + " has " + std::to_string(new_size) +
                                            " bytes, not the " + std::to_string(wanted) + " of " +
                                            shown + "'s " + std::to_string(plan.sectors) +
                                            " sectors: nothing changed");
    if (new_size > wanted) {
      needed = new_size / per_sector;
      shortfall = request.new_file + " needs " + Counted(needed, "sector");
    }
    plan.new_size = needed > 0 ? needed * kBlock : file.size;
  }
  if (needed > 0) {
    plan.place = PlaceGrownFile(track, layout.tracks[layout.data_track].sectors, needed,
                                track.stream().Size());
    const std::string lba = std::to_string(plan.place.lba);
    if (!request.move)
      return output.Fail(
          kExitBadInput,
          shortfall + ": nothing changed; " +
              (plan.place.refusal.empty() ? "--move would put it at LBA " + lba +
                                                " (a game that reads the file by its sector number "
                                                "then needs that number changed)"
                                          : "--move cannot place it: " + plan.place.refusal));
    if (!plan.place.refusal.empty())
      return output.Fail(kExitBadInput,
                         shown + " cannot move: " + plan.place.refusal + ": nothing changed");
    // The tracks after the data track start later on the disc by its
    // growth; those in its own file have their bytes moved too, and the
    // sheet's times follow them.
    plan.growth = plan.place.track_sectors - track.sectors();
    const int64_t span_end = track.OffsetOf(track.sectors());
    for (size_t t = layout.data_track + 1; plan.growth > 0 && t < layout.tracks.size(); ++t) {
      const Track& later = layout.tracks[t];
      const bool in_file = later.file == placed.file;
      if (in_file && later.offset < span_end) {  // a track of the file system
        plan.grown_track = later.number;
        continue;
      }
      plan.later.push_back(later);
      if (in_file) plan.moving.push_back(later);
    }
    if (plan.place.tail_sectors > 0) {
      CueSheet sheet;
      std::string error;
      if (plan.moving.empty() || layout.kind != ImageKind::CueSheet ||
          !ParseCueSheet(layout.sheet, &sheet, &error))
        return output.Fail(kExitBadInput, shown +
                                              " cannot move: the bytes after the data track in " +
                                              placed.file + " are no track: nothing changed");
      plan.new_sheet = ShiftCueTimes(layout.sheet, sheet, plan.moving.front().number, plan.growth);
    }
    // A CD's addresses end at 99:59:74; 80 minutes is what most discs hold.
    // A RIP or ISO alone has no addresses (it may be a DVD's).
    const bool addressed = layout.kind == ImageKind::CueSheet || track.sector_size() != kBlock;
    const Track& last_track = layout.tracks.back();
    const int64_t disc_end = last_track.first_lba + last_track.sectors + kPregapFrames +
                             (plan.place.track_sectors - track.sectors());
    if (addressed && disc_end > kLastDiscFrame + 1)
      return output.Fail(kExitBadInput, shown + " cannot move: the disc would end past 99:59:74 (" +
                                            std::to_string(disc_end) + " frames): nothing changed");
    if (addressed && disc_end > kEightyMinutes)
      output.Note("note: the disc will end past 79:59:74, more than an 80-minute disc holds");
    if (sectors.form2 > 0 && sectors.form2 != sectors.count)
      return output.Fail(kExitBadInput,
                         shown + ": " + std::to_string(sectors.form2) + " of its " +
                             Counted(sectors.count, "sector") +
                             " are Form 2 and the rest Form 1 (interleaved streams): its new "
                             "sectors would have no one form, so it is not moved");
    plan.moved = true;
    plan.new_sectors = needed;
    // The model of the new sectors: the file's first sector, or a Form 1
    // data sector of file 0, channel 0, for a file that had none.
    plan.model.assign(static_cast<size_t>(track.sector_size()), 0);
    if (plan.sectors > 0) {
      track.ReadSector(file.lba, plan.model.data());
      std::vector<uint8_t> last(plan.model.size());
      track.ReadSector(file.lba + plan.sectors - 1, last.data());
      const size_t submode = track.sector_size() == kXaSectorSize ? 2 : kHeaderEnd + 2;
      if (track.sector_size() != kUserDataSize)
        plan.last_submode_bits = last[submode] & (kEndOfRecord | kEndOfFile);
      plan.form2_edc_zero = sectors.form2 > 0 && std::all_of(last.end() - 4, last.end(),
                                                             [](uint8_t b) { return b == 0; });
    } else {
      track.ReadSector(kDescriptorSector, plan.model.data());
      const size_t subheader = track.sector_size() == kXaSectorSize ? 0 : kHeaderEnd;
      if (track.sector_size() != kUserDataSize && plan.model[kHeaderEnd - 1] == 2)
        for (size_t at = subheader; at < subheader + kSubheaderSize; ++at)
          plan.model[at] = (at - subheader) % 4 == 2 ? 0x08 : 0;
      plan.last_submode_bits = kEndOfRecord | kEndOfFile;
    }
    if (plan.place.new_volume != plan.place.volume) {
      const VolumeDescriptors descriptors = ReadVolumeDescriptors(track);
      plan.descriptor_sectors = descriptors.lbas;
    }
  }
  if (plan.moved && file.size == 0) {
    // Empty files may all point at one sector: their records cannot be told
    // apart by where they point, and the others must not move with it.
    int64_t sharing = 0;
    ListIsoFiles(track, {NameSet::Iso9660, false}, [&](const std::vector<IsoFile>& extents) {
      for (const IsoFile& other : extents)
        if (other.lba == file.lba && other.size == 0) ++sharing;
      return true;
    });
    if (sharing > 1)
      return output.Fail(kExitBadInput, shown + " is empty and shares LBA " +
                                            std::to_string(file.lba) + " with " +
                                            Counted(sharing - 1, "other empty file") +
                                            ", so its records cannot be told from theirs: "
                                            "nothing changed");
  }
  if (plan.new_size != file.size || plan.moved) {
    plan.records = RecordsPointingAt(track, file);
    std::set<int64_t> lbas;
    const int64_t descriptors_end = ReadVolumeDescriptors(track).end;
    for (const RecordPlace& record : plan.records) {
      if (record.lba >= kDescriptorSector && record.lba < descriptors_end)
        return output.Fail(kExitBadInput,
                           shown + ": a directory record of it lies in a volume descriptor");
      lbas.insert(record.lba);
    }
    plan.record_sectors.assign(lbas.begin(), lbas.end());
  }
  if (request.dry_run) {
    std::string text;
    if (plan.moved) {
      text = "move " + shown + " from LBA " + std::to_string(file.lba) + " to LBA " +
             std::to_string(plan.place.lba) + ": write sectors " + std::to_string(plan.place.lba) +
             " to " + std::to_string(plan.place.lba + needed - 1) + " (" +
             Counted(needed, "sector") + "); its old sectors stay as they are\n";
      if (plan.growth > 0)
        text += (plan.grown_track == 0 ? std::string("grow the data track by ")
                                       : "grow track " + std::to_string(plan.grown_track) +
                                             ", the file system's last, by ") +
                Counted(plan.growth, "sector") + " (" + track.track().file + ")\n";
      for (const Track& later : plan.later) {
        const std::string where = std::string(TrackModeName(later.mode)) + ", " +
                                  Counted(later.sectors, "sector") + ") from LBA " +
                                  std::to_string(later.first_lba) + " to LBA " +
                                  std::to_string(later.first_lba + plan.growth);
        text += later.file == placed.file
                    ? "move track " + std::to_string(later.number) + " (" + where + " in " +
                          later.file + ", its bytes unchanged\n"
                    : "track " + std::to_string(later.number) + " (" + where +
                          " on the disc; its file " + later.file + " stays as it is\n";
      }
      if (!plan.new_sheet.empty())
        text += "rewrite the INDEX times of " + TrackRange(plan.moving) + " in " + request.image +
                ", " + Counted(plan.growth, "frame") + " later; its other lines stay as they are\n";
      for (int64_t lba : plan.descriptor_sectors)
        text += "set the volume space size in the descriptor at LBA " + std::to_string(lba) + ": " +
                std::to_string(plan.place.volume) + " -> " + std::to_string(plan.place.new_volume) +
                "\n";
      text += "no other file or directory moves\n";
    } else {
      const std::string range = plan.sectors == 0 ? "no sector"
                                                  : "sectors " + std::to_string(file.lba) + " to " +
                                                        std::to_string(file.lba + plan.sectors - 1);
      text =
          "write " + range + " (" + std::to_string(plan.sectors) + " sectors) of " + shown + "\n";
    }
    text += RecordList(plan);
    return output.Report(text) ? kExitDone : output.ReportLost();
  }

  EditPlan edit = PlanOf(track, plan, request.mode, *source);
  // The file is found by its name where the plan put it, with its new size.
  Track grown = placed;
  if (plan.moved) grown.sectors = plan.place.track_sectors;
  edit.check = [&] {
    DataTrack written(grown, false);
    const FoundFile again = FindIsoFile(written, {NameSet::Automatic, false}, request.path);
    written.stream().Release();
    return again.outcome == FindOutcome::Found && again.extents.size() == 1 &&
           again.extents.front().lba == (plan.moved ? plan.place.lba : file.lba) &&
           again.extents.front().size == plan.new_size;
  };
  edit.readback_fault = shown + " does not read back as " + request.new_file;
  if (!plan.new_sheet.empty()) {
    edit.sheet = request.image;
    edit.sheet_before = layout.sheet;
    edit.sheet_after = plan.new_sheet;
  }
  EditDone done_edit;
  if (const int failed = ExecuteEdit(request.image, edit, track.stream(), output, &done_edit))
    return failed;
  source->Release();
  const int64_t changed = done_edit.changed.front();
  const std::string records =
      Counted(static_cast<int64_t>(plan.records.size()), "directory record") + " written";
  std::string done =
      plan.moved
          ? shown + " moved from LBA " + std::to_string(file.lba) + " to LBA " +
                std::to_string(plan.place.lba) +
                " and replaced: " + Counted(plan.new_sectors, "sector") + " written there (" +
                std::to_string(std::max<int64_t>(0, plan.place.track_sectors - track.sectors())) +
                " added to " +
                (plan.grown_track == 0 ? std::string("the data track")
                                       : "track " + std::to_string(plan.grown_track)) +
                "), " + records + "; a game that reads the file by its sector number needs LBA " +
                std::to_string(plan.place.lba)
          : shown + " replaced: " + std::to_string(changed) + " of " +
                Counted(plan.sectors, "sector") + " changed, " + records;
  if (!plan.moving.empty())
    done += "; " + TrackRange(plan.moving) + " moved " + Counted(plan.growth, "sector") +
            " later in " + placed.file + ", their bytes unchanged, and " + request.image +
            " rewritten to match";
  if (track.sector_size() == kBlock)
    done +=
        "; this image has no EDC/ECC: the tails of its companions are now stale (merge with "
        "zudrel, then zudrel-edc fix --changed-from the original)";
  else
    done += ", their EDC/ECC regenerated";
  output.Note(done);
  if (!request.map.empty()) {
    const auto map_lost = [&](const std::runtime_error& failure) {
      return output.Fail(kExitFailed, "the image is edited, but the map " + request.map +
                                          " cannot be written: " + failure.what());
    };
    try {
      ReplaceWholeFile(request.map, MapOf(plan, shown));
    } catch (const EInOutError& failure) {
      return map_lost(failure);
    }
  }
  return kExitDone;
}
