#include "disc/replace.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "disc/edit/execute_edit.h"
#include "disc/edit/open_for_edit.h"
#include "disc/fs/given_names.h"
#include "disc/fs/grown_file.h"
#include "disc/fs/new_sectors.h"
#include "disc/journal/dry_run.h"
#include "disc/journal/journal_gate.h"
#include "disc/journal/json_text.h"
#include "disc/patch/patch_changes.h"
#include "io/file_identity.h"
#include "io/in_out_error.h"
#include "io/text_file.h"
#include "ls/file_paths.h"
#include "ls/file_search.h"
#include "ls/volume_areas.h"
#include "sector/edc_ecc.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kBlock = kIsoBlockSize, kDescriptorSector = kFirstVolumeDescriptor;
constexpr size_t kRaw = kRawSectorSize;

// A directory record to be given the new size: where it lies.
struct RecordPlace {
  int64_t lba;
  int offset;
  bool operator<(const RecordPlace& other) const {
    return lba != other.lba ? lba < other.lba : offset < other.offset;
  }
};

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
  SectorModel model;            // a sector of the file, and the end bits of its old last sector
  bool form2_edc_zero = false;  // the disc leaves Form 2 EDC uncomputed
  std::vector<int64_t> descriptor_sectors;
  Growth growth;  // what the data track's growth does to the disc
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

// The edit a replace makes: the file's sectors from NEWFILE, then the
// directory sectors whose records get the new size.
EditPlan PlanOf(DataTrack& track, size_t piece, const ReplacePlan& plan, DataMode mode,
                PatchSource& source) {
  EditPlan edit;
  edit.data = track.track(piece);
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
      MakeNewSector(plan.model, track, first_lba + first + k, first + k + 1 == sectors,
                    made + static_cast<size_t>(k) * size);
    std::vector<uint8_t> incoming(static_cast<size_t>(count * per_sector));
    const int64_t from = first * per_sector;
    const int64_t want = std::clamp<int64_t>(total - from, 0, count * per_sector);
    if (want > 0) source.Read(from, want, incoming.data());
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
        PutBoth32(bytes + kRecordSizeField, static_cast<uint32_t>(plan.new_size));
        if (plan.moved) {
          bytes[kRecordXarLengthField] = 0;  // its extended attributes stay behind
          PutBoth32(bytes + kRecordExtentField, static_cast<uint32_t>(plan.place.lba));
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
  return edit;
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
  for (const Track& track : plan.growth.later)
    map["tracks"].push_back(
        {{"number", track.number},
         {"file", track.file},
         {"old_first_lba", track.first_lba},
         {"new_first_lba", track.first_lba + plan.growth.sectors},
         {"sectors", track.sectors},
         {"bytes_moved",
          std::any_of(plan.growth.moving.begin(), plan.growth.moving.end(),
                      [&](const Track& moving) { return moving.number == track.number; })}});
  return JsonText(map);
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

// The number of the track after the data track that `file` starts in (a
// Video CD's MPEG stream, which players find by its track: ENTRIES.VCD, the
// table of contents), or 0.
int StreamTrackOf(const DiscLayout& layout, const DataTrack& track, const IsoFile& file) {
  const int64_t on_disc = track.AddressOf(file.lba);
  for (size_t t = layout.data_track + 1; t < layout.tracks.size(); ++t) {
    const Track& later = layout.tracks[t];
    if (on_disc >= later.first_lba && on_disc < later.first_lba + later.sectors)
      return later.number;
  }
  return 0;
}

// The line of a replace that is done, `changed` of the file's sectors written.
std::string DoneLine(const ReplaceRequest& request, const ReplacePlan& plan, const IsoFile& file,
                     const std::string& shown, const DataTrack& track, const Track& placed,
                     int64_t changed) {
  const std::string records =
      Counted(static_cast<int64_t>(plan.records.size()), "directory record") + " written";
  std::string done =
      plan.moved
          ? shown + " moved from LBA " + std::to_string(file.lba) + " to LBA " +
                std::to_string(plan.place.lba) +
                " and replaced: " + Counted(plan.new_sectors, "sector") + " written there (" +
                std::to_string(std::max<int64_t>(0, plan.place.track_sectors - track.sectors())) +
                " added to " +
                (plan.growth.grown_track == 0
                     ? std::string("the data track")
                     : "track " + std::to_string(plan.growth.grown_track)) +
                "), " + records
          : shown + " replaced: " + std::to_string(changed) + " of " +
                Counted(plan.sectors, "sector") + " changed, " + records;
  // The sectors written: the file's, and at least one a directory record.
  done += EdcDoneWords(
      request.image, track.sector_size(),
      (plan.moved ? plan.new_sectors : changed) + static_cast<int64_t>(plan.records.size()));
  done += GrowthDoneWords(request.image, placed, plan.growth);
  if (plan.moved)
    done += "; a game that reads the file by its sector number needs LBA " +
            std::to_string(plan.place.lba);
  return done;
}

// What a dry run of the replace says it would write.
std::string DryRunLines(const std::string& image, const ReplacePlan& plan, const IsoFile& file,
                        const std::string& shown, const Track& placed) {
  std::string text;
  if (plan.moved) {
    text = "move " + shown + " from LBA " + std::to_string(file.lba) + " to LBA " +
           std::to_string(plan.place.lba) + ": write sectors " + std::to_string(plan.place.lba) +
           " to " + std::to_string(plan.place.lba + plan.new_sectors - 1) + " (" +
           Counted(plan.new_sectors, "sector") + "); its old sectors stay as they are\n";
    text += GrowthPlanLines(image, placed, plan.growth);
    for (int64_t lba : plan.descriptor_sectors)
      text += "set the volume space size in the descriptor at LBA " + std::to_string(lba) + ": " +
              std::to_string(plan.place.volume) + " -> " + std::to_string(plan.place.new_volume) +
              "\n";
    text += "no other file or directory moves\n";
  } else {
    const std::string range = plan.sectors == 0 ? "no sector"
                                                : "sectors " + std::to_string(file.lba) + " to " +
                                                      std::to_string(file.lba + plan.sectors - 1);
    text = "write " + range + " (" + std::to_string(plan.sectors) + " sectors) of " + shown + "\n";
  }
  text += RecordList(plan);
  return text;
}

// True when `grown`, the image as the plan made it, has the file by the path
// it was found by (on a volume of ISO 9660 names alone, maybe not the one
// given) where the plan put it, with its new size.
bool ReadsBack(DataTrack& track, size_t piece, const DiscLayout& grown, const IsoFile& file,
               const ReplacePlan& plan) {
  return ReadTreeAsEdited(track, piece, grown, [&](DataTrack& written) {
    const FoundFile again =
        FindIsoFile(written, {NameSet::Automatic, false}, ShownPath(file.path, false));
    return again.outcome == FindOutcome::Found && again.extents.size() == 1 &&
           again.extents.front().lba == (plan.moved ? plan.place.lba : file.lba) &&
           again.extents.front().size == plan.new_size;
  });
}

// The model of a moved file's new sectors: its first sector, or a Form 1
// data sector of file 0, channel 0, for a file that had none.
void SetModel(DataTrack& track, const IsoFile& file, bool form2, ReplacePlan* plan) {
  if (plan->sectors == 0) {
    plan->model = FormOneModel(track);
    return;
  }
  plan->model.sector.assign(static_cast<size_t>(track.sector_size()), 0);
  track.ReadSector(file.lba, plan->model.sector.data());
  std::vector<uint8_t> last(plan->model.sector.size());
  track.ReadSector(file.lba + plan->sectors - 1, last.data());
  const size_t submode = track.sector_size() == kXaSectorSize ? 2 : kHeaderEnd + 2;
  if (track.sector_size() != kUserDataSize)
    plan->model.last_submode_bits = last[submode] & (kEndOfRecord | kEndOfFile);
  plan->form2_edc_zero =
      form2 && std::all_of(last.end() - 4, last.end(), [](uint8_t b) { return b == 0; });
}

// The map is never written over NEWFILE or a file of the image; the exit
// status of the refusal, or 0.
int RefuseMapPlace(const ReplaceRequest& request, const DiscLayout& layout,
                   const TFileStreamMy* stream, const ToolOutput& output) {
  FileId map_id;
  if (request.map.empty() || !FileIdOf(request.map, &map_id)) return 0;
  const std::vector<FileId> image_files = FilesOfImage(request.image, layout);
  const bool new_file = stream && map_id == stream->id();
  if (!new_file && std::find(image_files.begin(), image_files.end(), map_id) == image_files.end())
    return 0;
  return output.Fail(kExitBadInput,
                     request.map + " is " +
                         (new_file ? "NEWFILE" : "a file of the image " + request.image) +
                         ": the map is not written over it");
}

}  // namespace

namespace {

// What the steps of a replace share: the request, the image, the file found
// and the plan as it is made.
struct ReplaceWork {
  const ReplaceRequest& request;
  const ToolOutput& output;
  const DiscLayout& layout;
  DataTrack& track;
  FoundFile found;
  IsoFile file;
  std::string shown;
  FileSectors sectors;
  ReplacePlan plan;
  std::unique_ptr<TFileStreamMy> new_stream;
  std::unique_ptr<PatchSource> source;
};

// The file to replace, found by its name and refused where it cannot be
// replaced: 0, or the status of the refusal said.
int FindTarget(ReplaceWork& w) {
  const ReplaceRequest& request = w.request;
  const ToolOutput& output = w.output;
  w.found = FindByGivenName(w.track, {NameSet::Automatic, false}, request.path, output);
  if (w.found.outcome == FindOutcome::NotFound) return output.Fail(kExitNotFound, w.found.message);
  if (w.found.outcome == FindOutcome::Ambiguous) return output.Fail(kExitBadInput, w.found.message);
  w.file = w.found.extents.front();
  const IsoFile& file = w.file;
  w.shown = Abridged(ShownPath(file.path, false));
  const std::string& shown = w.shown;
  if (file.form == FileForm::Link)
    return output.Fail(kExitBadInput, shown + " is a symbolic link: replace its target");
  if (file.form == FileForm::Device)
    return output.Fail(kExitBadInput, shown + " is a device: it has no bytes to replace");
  if (w.found.extents.size() > 1)
    return output.Fail(kExitBadInput, shown + " is recorded in " +
                                          std::to_string(w.found.extents.size()) +
                                          " extents: only a file of one extent is replaced");
  w.plan.extent = file;
  w.plan.sectors = SectorsOf(file);
  if (const std::string fault = ExtentsFault(w.found.extents, ListVolumeAreas(w.track));
      !fault.empty())
    return output.Fail(kExitBadInput, shown + ": " + fault + ": the image is damaged");
  w.sectors = ExamineSectors(w.track, w.found.extents);
  const std::string refusal = ModeRefusal(w.track, w.found.extents, w.sectors, request.mode);
  if (!refusal.empty()) return output.Fail(kExitBadInput, shown + ": " + refusal);
  return kExitDone;
}

// The new bytes: NEWFILE opened (or the bytes a patch makes of the file),
// and the map's place checked.
int OpenNewBytes(ReplaceWork& w) {
  if (w.request.made_from_file) {
    std::string why;
    w.source = w.request.made_from_file(w.track, w.file, &why);
    if (!w.source) return w.output.Fail(kExitBadInput, why + "; nothing changed");
  } else {
    std::string why;
    w.new_stream = OpenNewFileOf(w.request.image, w.layout, w.track, w.request.new_file, &why);
    if (!w.new_stream) return w.output.Fail(kExitBadInput, why);
    w.source = std::make_unique<FileSource>(*w.new_stream);
  }
  return RefuseMapPlace(w.request, w.layout, w.new_stream.get(), w.output);
}

// The sectors the new bytes need where they do not fit the file's own
// (`*needed`, 0 when they fit, and `*shortfall` saying why), and the new
// size; 0, or the status of a refusal.
int SizeNewBytes(ReplaceWork& w, int64_t* needed, std::string* shortfall) {
  const ReplaceRequest& request = w.request;
  ReplacePlan& plan = w.plan;
  const int64_t new_size = w.source->Size();
  *needed = 0;
  if (request.mode == DataMode::UserData) {
    const int64_t room = plan.sectors * kBlock;
    if (new_size > room) {
      *needed = (new_size + kBlock - 1) / kBlock;
      *shortfall = request.new_file + " has " + std::to_string(new_size) + " bytes; " + w.shown +
                   " has " + Counted(plan.sectors, "sector") + ", which hold at most " +
                   std::to_string(room) + " bytes (" + std::to_string(new_size - room) +
                   " missing)";
    }
    plan.new_size = new_size;
    return kExitDone;
  }
  const int64_t wanted = FileDataSize(w.track, w.found.extents, request.mode);
  const int64_t per_sector =
      static_cast<int64_t>(BytesPerSector(request.mode, w.track.sector_size()));
  if (new_size != wanted && (!request.move || new_size < wanted || new_size % per_sector != 0))
    return w.output.Fail(kExitBadInput, request.new_file + " has " + std::to_string(new_size) +
                                            " bytes, not the " + std::to_string(wanted) + " of " +
                                            w.shown + "'s " + std::to_string(plan.sectors) +
                                            " sectors: nothing changed");
  if (new_size > wanted) {
    *needed = new_size / per_sector;
    *shortfall = request.new_file + " needs " + Counted(*needed, "sector");
  }
  plan.new_size = *needed > 0 ? *needed * kBlock : w.file.size;
  return kExitDone;
}

// The file moved to `needed` new sectors (--move), or the refusal that says
// where it would go: 0, or the status of the refusal.
int PlanMove(ReplaceWork& w, int64_t needed, const std::string& shortfall) {
  const ReplaceRequest& request = w.request;
  const ToolOutput& output = w.output;
  const DiscLayout& layout = w.layout;
  DataTrack& track = w.track;
  ReplacePlan& plan = w.plan;
  const std::string& shown = w.shown;
  plan.place = PlaceGrownFile(track, layout.kind, layout.tracks[layout.data_track].sectors, needed,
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
  if (const int stream = StreamTrackOf(layout, track, w.file); plan.sectors > 0 && stream > 0)
    return output.Fail(kExitBadInput,
                       shown + " cannot move: it lies in track " + std::to_string(stream) +
                           ", which players find by the track (a Video CD's streams are "
                           "tracks, named in its ENTRIES.VCD): replace it with a file of at "
                           "most its sectors; nothing changed");
  if (const std::string growth_refusal = PlanGrowth(layout, track, plan.place, &plan.growth);
      !growth_refusal.empty())
    return output.Fail(kExitBadInput,
                       shown + " cannot move: " + growth_refusal + ": nothing changed");
  if (!plan.growth.note.empty()) output.Note(plan.growth.note);
  const FileSectors& sectors = w.sectors;
  if (sectors.form2 > 0 && sectors.form2 != sectors.count)
    return output.Fail(kExitBadInput,
                       shown + ": " + std::to_string(sectors.form2) + " of its " +
                           Counted(sectors.count, "sector") +
                           " are Form 2 and the rest Form 1 (interleaved streams): its new "
                           "sectors would have no one form, so it is not moved");
  plan.moved = true;
  plan.new_sectors = needed;
  SetModel(track, w.file, sectors.form2 > 0, &plan);
  if (plan.place.new_volume != plan.place.volume) {
    const VolumeDescriptors descriptors = ReadVolumeDescriptors(track);
    plan.descriptor_sectors = descriptors.lbas;
  }
  return kExitDone;
}

// The directory records that point at the file, where its size or place
// changes: 0, or the status of a refusal.
int PlanRecords(ReplaceWork& w) {
  const ToolOutput& output = w.output;
  DataTrack& track = w.track;
  ReplacePlan& plan = w.plan;
  const IsoFile& file = w.file;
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
      return output.Fail(kExitBadInput, w.shown + " is empty and shares LBA " +
                                            std::to_string(file.lba) + " with " +
                                            Counted(sharing - 1, "other empty file") +
                                            ", so its records cannot be told from theirs: "
                                            "nothing changed");
  }
  if (plan.new_size == file.size && !plan.moved) return kExitDone;
  plan.records = RecordsPointingAt(track, file);
  std::set<int64_t> lbas;
  const int64_t descriptors_end = ReadVolumeDescriptors(track).end;
  for (const RecordPlace& record : plan.records) {
    if (record.lba >= track.first_block() + kDescriptorSector && record.lba < descriptors_end)
      return output.Fail(kExitBadInput,
                         w.shown + ": a directory record of it lies in a volume descriptor");
    lbas.insert(record.lba);
  }
  plan.record_sectors.assign(lbas.begin(), lbas.end());
  return kExitDone;
}

}  // namespace

int ReplaceFile(const ReplaceRequest& request, const ToolOutput& output) {
  EditOpening opening;
  if (const int refused =
          OpenForEdit(request.image, request.layout, request.dry_run, output, &opening))
    return refused;
  const DiscLayout& layout = opening.layout;
  DataTrack& track = *opening.track;
  const Track& placed = layout.file_system;
  ReplaceWork w{request, output, layout, track, {}, {}, {}, {}, {}, nullptr, nullptr};
  if (const int refused = FindTarget(w)) return refused;
  if (const int refused = OpenNewBytes(w)) return refused;
  int64_t needed = 0;
  std::string shortfall;
  if (const int refused = SizeNewBytes(w, &needed, &shortfall)) return refused;
  if (needed > 0)
    if (const int refused = PlanMove(w, needed, shortfall)) return refused;
  if (const int refused = PlanRecords(w)) return refused;
  const ReplacePlan& plan = w.plan;
  const IsoFile& file = w.file;
  const std::string& shown = w.shown;
  std::vector<std::pair<int64_t, int64_t>> blocks = {
      {plan.moved ? plan.place.lba : file.lba, plan.moved ? plan.new_sectors : plan.sectors}};
  for (int64_t lba : plan.record_sectors) blocks.emplace_back(lba, 1);
  for (int64_t lba : plan.descriptor_sectors) blocks.emplace_back(lba, 1);
  std::string split;
  const size_t piece = track.PieceForEdit(blocks, &split);
  if (piece == track.pieces())
    return output.Fail(kExitBadInput, shown + ": " + split + ": nothing changed");
  if (request.dry_run) {
    std::string text = DryRunLines(request.image, plan, file, shown, placed);
    if (request.json) {
      EditPlan edit = PlanOf(track, piece, plan, request.mode, *w.source);
      AddGrowthWrites(request.image, layout, plan.place, plan.growth, track.sector_size(), &edit);
      text = DryRunJson(request.image, "replace", request.path, edit, text);
    }
    return output.Report(text) ? kExitDone : output.ReportLost();
  }

  EditPlan edit = PlanOf(track, piece, plan, request.mode, *w.source);
  // The file is found by its name where the plan put it, with its new size.
  DiscLayout grown = layout;
  if (plan.moved) grown.file_system.sectors = plan.place.track_sectors;
  edit.check = [&] { return ReadsBack(track, piece, grown, file, plan); };

  edit.readback_fault = shown + " does not read back as " + request.new_file;
  AddGrowthWrites(request.image, layout, plan.place, plan.growth, track.sector_size(), &edit);
  track.CloseAllBut(piece);
  EditDone done_edit;
  edit.patch = request.patch;
  if (!request.map.empty()) {
    edit.map = request.map;
    edit.map_bytes = MapOf(plan, shown);
  }
  if (const int failed = ExecuteEdit(request.image, edit, track.stream(piece), output, &done_edit))
    return failed;
  try {
    if (w.new_stream) w.new_stream->Release();
  } catch (const EStreamError& failure) {
    done_edit.late =
        "the image is edited, but " + request.new_file + " cannot be closed: " + failure.what();
  }
  output.Note(DoneLine(request, plan, file, shown, track, placed, done_edit.changed.front()));
  return EndOfEdit(done_edit, output);
}
