// A data sector made again from what a file tree keeps of it: its user
// data, its form, its subheader and its address.  A tree that keeps these
// (and the rare sector that is not what they make, whole) gives back the
// image byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

// How a sector is made from its data:
//  Mode1      sync, header, 2048 bytes, EDC, 8 zero bytes, ECC;
//  Form1      sync, header (mode 2), the subheader, 2048 bytes, EDC, ECC;
//  Form2      sync, header (mode 2), the subheader, 2324 bytes, then the EDC
//             computed, or zero where the data's own EDC is zero ("not
//             computed", as a Form 2 sector may have it);
//  Plain      a 2048-byte sector: its data as it is.
enum class SectorBuild { Mode1, Form1, Form2, Plain };

// The bytes of data a sector of the build takes from a file: a Mode 1 or
// Form 1 sector's 2048, a Form 2 sector's 2336 (the subheader, the 2324
// bytes and the EDC, all that follows the header), a Plain sector's 2048.
size_t BuildDataSize(SectorBuild build);

// Makes the 2352-byte sector (2048 bytes, for Plain) at disc LBA `lba` in
// `sector`: `data` holds BuildDataSize(build) bytes, `subheader` the 8
// bytes of a Form 1 sector's subheader (a Form 2 sector's are in its data;
// ignored for Mode 1 and Plain).
void RebuildSector(uint8_t* sector, SectorBuild build, int64_t lba, const uint8_t* subheader,
                   const uint8_t* data);

// The sector of `size` bytes a track's file holds (2352, or 2336: a Mode 2
// sector without its sync and header) as 2352 bytes into `whole`: the sync
// and the header at `lba` (mode 2) put back where they are not there.
void WholeSector(const uint8_t* sector, int size, int64_t lba, uint8_t* whole);

// The data and subheader of `sector` (2352 bytes) as RebuildSector takes
// them for `build`, into `data` and `subheader`.
void SplitSector(const uint8_t* sector, SectorBuild build, uint8_t* subheader, uint8_t* data);
