#include "disc/layout_sectors.h"

#include <algorithm>
#include <cstring>

#include "disc/image/disc_layout.h"
#include "disc/image/sector_place.h"
#include "io/file_system.h"
#include "sector/sector_format.h"

namespace {

// The entry of a list by sector in a run, or null.
template <typename Entry>
const Entry* At(const std::vector<Entry>& list, int64_t sector) {
  const auto found =
      std::lower_bound(list.begin(), list.end(), sector,
                       [](const Entry& entry, int64_t n) { return entry.first < n; });
  return found != list.end() && found->first == sector ? &*found : nullptr;
}

}  // namespace

LayoutSectors::LayoutSectors(const DumpLayout& layout, std::string dir)
    : layout_(layout), dir_(std::move(dir)) {}

LayoutSectors::~LayoutSectors() = default;

TFileStreamMy* LayoutSectors::Opened(Open& slot, const std::string& name, bool may_be_gone) {
  if (slot.name == name) return slot.file.get();
  if (slot.file) slot.file->Release();
  slot.file.reset();
  slot.name = name;
  slot.size = 0;
  // A file removed from files/ gives zeros until rm frees its sectors.
  if (may_be_gone &&
      (forgotten_.count(name) > 0 || PathKindOf(InFolder(dir_, name)) == PathKind::Missing))
    return nullptr;
  OpenRules rules;
  rules.regular_only = true;
  slot.file = std::make_unique<TFileStreamMy>(InFolder(dir_, name), OpenKind::Read, rules);
  slot.size = slot.file->Size();
  return slot.file.get();
}

void LayoutSectors::Make(int64_t first, int64_t count, uint8_t* sectors) {
  const std::vector<SectorRun>& runs = layout_.runs;
  auto run = std::upper_bound(runs.begin(), runs.end(), first,
                              [](int64_t n, const SectorRun& each) { return n < each.sector; });
  --run;
  // Every sector's data first, then the rebuilds (on the helper cores for
  // a batch), then the kept sectors over them.
  arena_.resize(static_cast<size_t>(count) * kXaSectorSize);
  arena_used_ = 0;
  jobs_.clear();
  keeps_.clear();
  while (count > 0) {
    const int64_t from = first - run->sector;
    const int64_t take = std::min(count, run->sectors - from);
    MakeRun(*run, from, take, sectors);
    sectors += take * layout_.sector_size;
    first += take;
    count -= take;
    ++run;
  }
  const int size = layout_.sector_size;
  const auto rebuild = [this, size](size_t begin, size_t step) {
    uint8_t whole[kRawSectorSize];
    for (size_t j = begin; j < jobs_.size(); j += step) {
      const Job& job = jobs_[j];
      // A 2336-byte sector is made whole and cut: its sync and header go.
      RebuildSector(size == static_cast<int>(kXaSectorSize) ? whole : job.out, job.build, job.lba,
                    job.subheader, job.data);
      if (size == static_cast<int>(kXaSectorSize))
        std::memcpy(job.out, whole + kHeaderEnd, kXaSectorSize);
    }
  };
  if (jobs_.size() < 64) {
    rebuild(0, 1);
  } else {
    constexpr size_t kWays = kMakeCores + 1;
    for (size_t c = 0; c < kMakeCores; ++c)
      cores_[c].Start([&rebuild, c] { rebuild(c + 1, kWays); });
    rebuild(0, kWays);
    for (Helper& core : cores_) core.Wait();
  }
  uint8_t kept[kRawSectorSize], kept_data[kRawSectorSize], ignored[8];
  spare_.resize(static_cast<size_t>(size));
  for (const Keep& keep : keeps_) {
    const Job& job = jobs_[keep.job];
    // A kept sector stands where the data is still the data it was kept
    // with: an edit of the file's bytes there makes the sector anew.
    Read(kept_, "blobs/kept.bin", keep.sector * size, size, spare_.data(), false);
    if (job.build == SectorBuild::Plain) {
      std::memcpy(kept_data, spare_.data(), kUserDataSize);
    } else {
      WholeSector(spare_.data(), size, job.lba, kept);
      SplitSector(kept, job.build, ignored, kept_data);
    }
    if (std::memcmp(kept_data, job.data, keep.compared) == 0)
      std::memcpy(job.out, spare_.data(), static_cast<size_t>(size));
  }
}

void LayoutSectors::Read(Open& slot, const std::string& name, int64_t at, int64_t bytes,
                         uint8_t* into, bool short_is_zeros) {
  TFileStreamMy* file = Opened(slot, name, short_is_zeros);
  const int64_t there = std::clamp<int64_t>(slot.size - at, 0, bytes);
  if (there < bytes && !short_is_zeros)
    throw ELayoutError(name + " is shorter than its run in layout.json (" +
                       std::to_string(slot.size) + " bytes): the dump is damaged");
  if (there > 0) file->ReadExactAt(at, into, there);
  if (there < bytes) std::memset(into + there, 0, static_cast<size_t>(bytes - there));
}

void LayoutSectors::MakeRun(const SectorRun& run, int64_t from, int64_t count, uint8_t* sectors) {
  const int size = layout_.sector_size;
  if (run.raw) {
    Read(data_, run.path, from * size, count * size, sectors, false);
    return;
  }
  const int64_t data_size = static_cast<int64_t>(BuildDataSize(run.build));
  uint8_t* bytes = arena_.data() + arena_used_;
  arena_used_ += static_cast<size_t>(count * data_size);
  switch (run.kind) {
    case RunKind::Zero:
      std::memset(bytes, 0, static_cast<size_t>(count * data_size));
      if (run.build == SectorBuild::Form2)
        for (int64_t j = 0; j < count; ++j) {
          uint8_t* unit = bytes + j * data_size;
          std::memcpy(unit, run.subheader.data(), kSubheaderSize);
          // Any EDC but zero is computed anew by the rebuild.
          if (run.edc) unit[kXaSectorSize - 1] = 1;
        }
      break;
    case RunKind::Blob:
      Read(data_, run.path, from * data_size, count * data_size, bytes, false);
      break;
    case RunKind::File: {
      // The run's bytes, each sector's cut at the run's end.
      const int64_t begin = from * data_size;
      const int64_t end = std::min(run.bytes, (from + count) * data_size);
      std::memset(bytes, 0, static_cast<size_t>(count * data_size));
      if (end > begin)
        Read(data_, "files/" + run.path, run.offset + begin, end - begin, bytes, true);
      break;
    }
  }
  for (int64_t j = 0; j < count; ++j) {
    const int64_t n = from + j;
    const auto* other = At(run.subheaders, n);
    jobs_.push_back({sectors + j * size, run.build, LbaOfSector(layout_, run.sector + n),
                     other ? other->second.data() : run.subheader.data(), bytes + j * data_size});
    const auto* keep = At(run.kept, n);
    if (!keep) continue;
    // What of the data the comparison covers: a file's bytes in the
    // sector (the rest of its last one is what was kept), all of a blob's,
    // a Form 2 sector's but its EDC.
    size_t compared = static_cast<size_t>(data_size);
    if (run.build == SectorBuild::Form2)
      compared -= 4;
    else if (run.kind == RunKind::File)
      compared = static_cast<size_t>(std::clamp<int64_t>(run.bytes - n * data_size, 0, data_size));
    keeps_.push_back({jobs_.size() - 1, keep->second, compared});
  }
}

void LayoutBlocks::ReadBlock(int64_t lba, uint8_t* block) {
  const int64_t sector = SectorOfBlock(layout_, lba);
  if (sector < 0)
    throw EIsoError(IsoFault::Damaged, "block " + std::to_string(lba) + " is in no track");
  sectors_.Make(sector, 1, sector_.data());
  const SectorPlace place = PlaceOf(sector_.data(), layout_.sector_size);
  if (place.form == SectorForm::Unreadable)
    throw EIsoError(IsoFault::Damaged, "block " + std::to_string(lba) + " has no readable header");
  std::memcpy(block, sector_.data() + place.data_offset, kIsoBlockSize);
}
