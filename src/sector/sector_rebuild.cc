/*
 * Puts raw CD sectors together from their stored pieces and takes them apart again. RebuildSector
 * writes sync, address and mode, copies the payload to where the build has it, and leaves the
 * check bytes to RepairSector; SplitSector copies the same ranges back out. WholeSector adds only
 * a sync and header and computes no check bytes. All buffers are the caller's.
 */
#include "sector/sector_rebuild.h"

#include <cstring>

#include "sector/edc_ecc.h"
#include "sector/sector_format.h"

size_t BuildDataSize(SectorBuild build) {
  return build == SectorBuild::Form2 ? kXaSectorSize : kUserDataSize;
}

void RebuildSector(uint8_t* sector, SectorBuild build, int64_t lba, const uint8_t* subheader,
                   const uint8_t* data) {
  // Plain leaves before the sync is written, since its output is only 2048 bytes.
  if (build == SectorBuild::Plain) {
    std::memcpy(sector, data, kUserDataSize);
    return;
  }
  std::memcpy(sector, kSyncPattern, kSyncSize);
  PutSectorAddress(sector, lba);
  switch (build) {
    case SectorBuild::Mode1:
      sector[kModeByte] = 1;
      std::memcpy(sector + kHeaderEnd, data, kUserDataSize);
      RepairSector(sector, SectorKind::Mode1);
      return;
    case SectorBuild::Form1:
      sector[kModeByte] = 2;
      std::memcpy(sector + kHeaderEnd, subheader, kSubheaderSize);
      std::memcpy(sector + kHeaderEnd + kSubheaderSize, data, kUserDataSize);
      RepairSector(sector, SectorKind::Mode2Form1);
      return;
    case SectorBuild::Form2: {
      sector[kModeByte] = 2;
      // These 2336 bytes run from 16 to the sector's end at 2352, subheader and EDC included, so
      // `subheader` is not read here.
      std::memcpy(sector + kHeaderEnd, data, kXaSectorSize);
      // An EDC of zero says it was never computed: it stays so.
      static const uint8_t kNoEdc[4] = {};
      // The data's own EDC has just landed in the last four bytes, so the test must follow the
      // copy.
      if (std::memcmp(sector + kRawSectorSize - 4, kNoEdc, 4) != 0)
        RepairSector(sector, SectorKind::Mode2Form2);
      return;
    }
    case SectorBuild::Plain: return;
  }
}

void SplitSector(const uint8_t* sector, SectorBuild build, uint8_t* subheader, uint8_t* data) {
  switch (build) {
    case SectorBuild::Plain: std::memcpy(data, sector, kUserDataSize); return;
    case SectorBuild::Mode1: std::memcpy(data, sector + kHeaderEnd, kUserDataSize); return;
    case SectorBuild::Form1:
      std::memcpy(subheader, sector + kHeaderEnd, kSubheaderSize);
      std::memcpy(data, sector + kHeaderEnd + kSubheaderSize, kUserDataSize);
      return;
    case SectorBuild::Form2:
      // The subheader goes out twice, as `data` begins with it too.
      std::memcpy(subheader, sector + kHeaderEnd, kSubheaderSize);
      std::memcpy(data, sector + kHeaderEnd, kXaSectorSize);
      return;
  }
}

void WholeSector(const uint8_t* sector, int size, int64_t lba, uint8_t* whole) {
  if (size == static_cast<int>(kRawSectorSize)) {
    std::memcpy(whole, sector, kRawSectorSize);
    return;
  }
  // Any size other than 2352 is taken as 2336.
  std::memcpy(whole, kSyncPattern, kSyncSize);
  PutSectorAddress(whole, lba);
  whole[kModeByte] = 2;
  std::memcpy(whole + kHeaderEnd, sector, kXaSectorSize);
}
