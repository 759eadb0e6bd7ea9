// The CD sector format (ECMA-130, with the CD-ROM XA Mode 2 forms): the
// bytes a sector takes in each kind of image, and the pattern that begins
// every data sector.  The one home of these numbers.
#pragma once

#include <cstddef>
#include <cstdint>

// A raw sector: the sync pattern, the header (address and mode byte), then
// the data with its EDC and ECC.
constexpr size_t kRawSectorSize = 2352;
// A Mode 2 sector without its sync and header: the subheader comes first.
constexpr size_t kXaSectorSize = 2336;
// The user data of a Mode 1 or Form 1 sector: one ISO 9660 block.
constexpr size_t kUserDataSize = 2048;
// What a Form 2 sector holds after its subheader, before its EDC.
constexpr size_t kForm2PayloadSize = 2324;

// The sync pattern at the start of a raw data sector, and where its header
// ends (the mode byte is its last byte).
constexpr size_t kSyncSize = 12, kHeaderEnd = 16;
inline constexpr uint8_t kSyncPattern[kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
