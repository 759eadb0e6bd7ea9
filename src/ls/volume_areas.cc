#include "ls/volume_areas.h"
#include "sector/byte_order.h"
#include "sector/sector_format.h"

#include <algorithm>

namespace {

constexpr int64_t kSystemArea = kFirstVolumeDescriptor;
// The root directory's extent and size, in its record.
constexpr size_t kRootExtent = kRootRecordField + 2, kRootSize = kRootRecordField + 10;

int64_t SectorsOfBytes(int64_t bytes) { return (bytes + kIsoBlockSize - 1) / kIsoBlockSize; }

// Sorts `areas` and joins the ones that overlap, the earlier naming both.
std::vector<VolumeArea> Disjoint(std::vector<VolumeArea> areas) {
  std::stable_sort(areas.begin(), areas.end(),
                   [](const VolumeArea& a, const VolumeArea& b) { return a.first < b.first; });
  std::vector<VolumeArea> joined;
  for (VolumeArea& area : areas) {
    if (area.end <= area.first) continue;
    if (!joined.empty() && area.first < joined.back().end)
      joined.back().end = std::max(joined.back().end, area.end);
    else
      joined.push_back(std::move(area));
  }
  return joined;
}

}  // namespace

std::vector<VolumeArea> ListVolumeAreas(BlockSource& source) {
  const int64_t blocks = source.BlockCount();
  const VolumeDescriptors descriptors = ReadVolumeDescriptors(source);
  const int64_t start = source.FirstBlock();
  std::vector<VolumeArea> areas = {{start, start + kSystemArea, "the system area"},
                                   {start + kSystemArea, descriptors.end, "a volume descriptor"}};
  auto add = [&](int64_t first, int64_t sectors, const char* what) {
    if (first <= start || sectors <= 0 || first >= blocks) return;
    areas.push_back({first, std::min(blocks, first + sectors), what});
  };
  for (const std::vector<uint8_t>& volume : descriptors.volumes) {
    const int64_t table = SectorsOfBytes(Le32(volume.data() + kPathTableSizeField));
    for (const uint32_t lba :
         {Le32(volume.data() + kPathTableLField), Le32(volume.data() + kPathTableLCopyField),
          Be32(volume.data() + kPathTableMField), Be32(volume.data() + kPathTableMCopyField)})
      add(lba, table, "a path table");
    add(Le32(volume.data() + kRootExtent),
        std::max<int64_t>(1, SectorsOfBytes(Le32(volume.data() + kRootSize))), "a directory");
  }
  const FileVisitor directories = [&](const std::vector<IsoFile>& extents) {
    for (const IsoFile& entry : extents)
      if (entry.form == FileForm::Directory)
        add(entry.lba, std::max<int64_t>(1, SectorsOfBytes(entry.size)), "a directory");
    return true;
  };
  ListPrimaryAndJoliet(source, true, directories);
  return Disjoint(std::move(areas));
}

std::string ExtentsFault(const std::vector<IsoFile>& extents,
                         const std::vector<VolumeArea>& areas) {
  struct Span {
    int64_t first, end;
  };
  std::vector<Span> spans;
  for (const IsoFile& extent : extents)
    if (extent.size > 0) spans.push_back({extent.lba, extent.lba + SectorsOfBytes(extent.size)});
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].end)
      return "two of its extents share sector " + std::to_string(spans[i].first);
  for (const Span& span : spans) {
    // The last area that begins before the span ends.
    auto after = std::upper_bound(areas.begin(), areas.end(), span.end - 1,
                                  [](int64_t lba, const VolumeArea& a) { return lba < a.first; });
    if (after == areas.begin()) continue;
    const VolumeArea& area = *std::prev(after);
    if (area.end > span.first)
      return "its data (LBA " + std::to_string(span.first) + " to " + std::to_string(span.end - 1) +
             ") lies over " + area.what + " (LBA " + std::to_string(area.first) + " to " +
             std::to_string(area.end - 1) + ")";
  }
  return {};
}
