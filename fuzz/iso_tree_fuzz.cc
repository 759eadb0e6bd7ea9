// The ISO 9660 reader on arbitrary images, its Rock Ridge names included: no
// crash, no read outside the image, every file it hands over lies inside
// the image, and its bounds hold: no path longer than the limit, and what a
// listing would print grows at most linearly with the image.  The areas of
// the file system's own structures are sorted, disjoint and inside the
// image, and every file's extents can be checked against them.  The input is
// the image from sector 16 on (sectors 0 to 15, the system area, are not
// read), its last sector padded with zeros.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ls/iso_tree.h"
#include "ls/volume_areas.h"

namespace {

class FuzzBlocks : public BlockSource {
 public:
  FuzzBlocks(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t BlockCount() const override {
    return 16 + static_cast<int64_t>((size_ + kIsoBlockSize - 1) / kIsoBlockSize);
  }
  void ReadBlock(int64_t lba, uint8_t* block) override {
    if (lba < 0 || lba >= BlockCount()) std::abort();
    std::memset(block, 0, kIsoBlockSize);
    if (lba < 16) return;
    const size_t at = static_cast<size_t>(lba - 16) * kIsoBlockSize;
    const size_t length = size_ - at < kIsoBlockSize ? size_ - at : kIsoBlockSize;
    std::memcpy(block, data_ + at, length);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBlocks blocks(data, size);
  std::vector<VolumeArea> areas;
  try {
    areas = ListVolumeAreas(blocks);
  } catch (const EIsoError&) {
  }
  for (size_t i = 0; i < areas.size(); ++i)
    if (areas[i].first < 0 || areas[i].end <= areas[i].first ||
        areas[i].end > blocks.BlockCount() || (i > 0 && areas[i].first < areas[i - 1].end))
      std::abort();
  for (NameSet names : {NameSet::Automatic, NameSet::Iso9660, NameSet::Joliet}) {
    // Each file's line is its path and 40 bytes at most; each record that
    // makes a line takes 34 bytes of the image at least.
    const size_t budget = (kMaxPathBytes + 40) * (16 + size / 34 + 1);
    size_t printed = 0;
    try {
      ListIsoFiles(blocks, {names, true}, [&](const std::vector<IsoFile>& extents) {
        if (extents.empty()) std::abort();
        for (const IsoFile& file : extents) {
          const int64_t sectors = (file.size + kIsoBlockSize - 1) / kIsoBlockSize;
          if (file.size > 0 && file.lba + sectors > blocks.BlockCount()) std::abort();
          if (file.path != extents.front().path || file.path.empty() || file.path[0] != '/' ||
              file.path.find('\n') != std::string::npos ||
              file.link_target.find('\n') != std::string::npos)
            std::abort();
          if (file.path.size() > kMaxPathBytes || file.iso_path.size() > kMaxPathBytes ||
              file.link_target.size() > 4 * kMaxPathBytes)
            std::abort();
          if (file.extents != static_cast<int>(extents.size()) || file.extent < 1 ||
              file.extent > file.extents)
            std::abort();
          printed += file.path.size() + file.link_target.size() + 40;
        }
        if (printed > budget) std::abort();
        (void)ExtentsFault(extents, areas);
        return true;
      });
    } catch (const EIsoError&) {
    }
  }
  return 0;
}
