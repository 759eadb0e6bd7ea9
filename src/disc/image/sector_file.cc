#include "disc/image/sector_file.h"

#include "disc/image/disc_error.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kRawBytes = int64_t{kRawSectorSize}, kCookedBytes = int64_t{kUserDataSize};

}  // namespace

DiscLayout LayoutOfSectorFile(const std::string& image, TrackBytes& file) {
  const int64_t size = file.Size();
  DiscLayout layout;
  Track track;
  track.file = image;
  if (size % kRawBytes == 0 && size > 0) {
    const std::string first = BytesAt(file, 0, kRawBytes);
    const std::string sixteenth = BytesAt(file, kFirstVolumeDescriptor * kRawBytes, kRawBytes);
    if (RawDataSector(first) || RawDataSector(sixteenth)) {
      const std::string& probe = RawDataSector(sixteenth) ? sixteenth : first;
      track.mode = probe[kModeByte] == 1 ? TrackMode::Mode1Raw : TrackMode::Mode2Raw;
      track.sectors = size / kRawBytes;
      layout.kind = ImageKind::RawImage;
      layout.tracks.push_back(track);
      return layout;
    }
  }
  if (size % kCookedBytes == 0 &&
      BytesAt(file, kFirstVolumeDescriptor * kCookedBytes + 1, 5) == "CD001") {
    track.mode = TrackMode::Mode1Cooked;
    track.sectors = size / kCookedBytes;
    layout.kind = ImageKind::Rip;
    layout.tracks.push_back(track);
    return layout;
  }
  const std::string head = BytesAt(file, 0, static_cast<int64_t>(kUdfLookBytes));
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

std::optional<DiscLayout> ReadSectorFileLayout(ImageProbe& probe) {
  FileBytes bytes(std::move(probe.file));
  DiscLayout layout = LayoutOfSectorFile(probe.image, bytes);
  bytes.file().Release();
  return layout;
}
