// The bytes of sectors that an edit makes anew: new sectors of a file modelled on a sector of its
// own, and the EDC and ECC of a changed sector.
#pragma once

#include <cstdint>
#include <vector>

#include "disc/image/disc_image.h"
#include "sector/byte_order.h"

// The XA submode bits of a record's and a file's end.
constexpr uint8_t kEndOfRecord = 0x01, kEndOfFile = 0x80;

// Regenerates the EDC and ECC of a changed sector of a raw track (a sector
// of 2048 bytes has none).
void Regenerate(uint8_t* sector, int sector_size);

// What the new sectors of a file take from the file: a sector's header and
// subheader, and the end bits its last sector had.
struct SectorModel {
  std::vector<uint8_t> sector;
  uint8_t last_submode_bits = 0;
};

// The model of a new file's sectors on `track`: a Form 1 data sector of file
// 0, channel 0, with both end bits on its last sector (the header of the
// track's sector 16).  Throws EStreamError.
SectorModel FormOneModel(DataTrack& track);

// A new sector at `lba` of the track: the model's header and subheader with
// the address of its place, the end bits on the last one, no data yet.
void MakeNewSector(const SectorModel& model, const DataTrack& track, int64_t lba, bool last,
                   uint8_t* sector);
