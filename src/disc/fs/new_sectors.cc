#include "disc/fs/new_sectors.h"

#include <cstring>

#include "sector/edc_ecc.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kDescriptorSector = kFirstVolumeDescriptor;

}  // namespace

void Regenerate(uint8_t* sector, int sector_size) {
  if (sector_size == int{kUserDataSize}) return;
  uint8_t raw[kRawSectorSize] = {};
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

SectorModel FormOneModel(DataTrack& track) {
  SectorModel model;
  model.sector.assign(static_cast<size_t>(track.sector_size()), 0);
  track.ReadSector(track.first_block() + kDescriptorSector, model.sector.data());
  const size_t subheader = track.sector_size() == int{kXaSectorSize} ? 0 : kHeaderEnd;
  const bool mode2 =
      track.sector_size() == int{kXaSectorSize} ||
      (track.sector_size() == int{kRawSectorSize} && model.sector[kHeaderEnd - 1] == 2);
  if (mode2)
    for (size_t at = subheader; at < subheader + kSubheaderSize; ++at)
      model.sector[at] = (at - subheader) % 4 == 2 ? 0x08 : 0;
  model.last_submode_bits = kEndOfRecord | kEndOfFile;
  return model;
}

void MakeNewSector(const SectorModel& model, const DataTrack& track, int64_t lba, bool last,
                   uint8_t* sector) {
  const size_t size = static_cast<size_t>(track.sector_size());
  std::memset(sector, 0, size);
  if (size == kUserDataSize) return;
  size_t subheader = 0;
  if (size == kRawSectorSize) {
    std::memcpy(sector, model.sector.data(), kHeaderEnd);
    PutSectorAddress(sector, track.AddressOf(lba));
    subheader = kHeaderEnd;
    if (sector[kHeaderEnd - 1] != 2) return;  // Mode 1: no subheader
  }
  std::memcpy(sector + subheader, model.sector.data() + subheader, kSubheaderSize);
  for (size_t copy : {subheader + 2, subheader + 6}) {
    sector[copy] = static_cast<uint8_t>(sector[copy] & ~(kEndOfRecord | kEndOfFile));
    if (last) sector[copy] = static_cast<uint8_t>(sector[copy] | model.last_submode_bits);
  }
}
