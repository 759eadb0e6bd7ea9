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

// A Mode 2 sector's subheader: file number, channel, submode, coding, twice.
constexpr size_t kSubheaderSize = 8;

// The sync pattern at the start of a raw data sector, and where its header
// ends (the mode byte is its last byte).
constexpr size_t kSyncSize = 12, kHeaderEnd = 16;
inline constexpr uint8_t kSyncPattern[kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Where a raw data sector's header tells its mode, and where a Mode 2
// sector's subheader keeps its submode byte (and the copy of it), whose
// Form 2 bit sets the form.
constexpr size_t kModeByte = kHeaderEnd - 1;
constexpr size_t kSubmodeByte = kHeaderEnd + 2, kSubmodeCopyByte = kSubmodeByte + 4;
constexpr uint8_t kSubmodeForm2 = 0x20;

// The ECC of a Mode 1 or Form 1 sector: P parity, then Q parity.
constexpr size_t kEccPOffset = 2076, kEccPSize = 172;
constexpr size_t kEccQOffset = kEccPOffset + kEccPSize, kEccQSize = 104;

// ISO 9660's first volume descriptor: the block after the 16 of the system
// area, where a data track's file system is known by "CD001".
constexpr int64_t kFirstVolumeDescriptor = 16;

// The sector at `disc_lba` (sectors from the start of the program area)
// carries the address disc_lba + 150 frames as minutes, seconds and frames
// in BCD.
constexpr int64_t kPregapFrames = 150, kFramesPerSecond = 75,
                  kFramesPerMinute = 60 * kFramesPerSecond;
inline void PutSectorAddress(uint8_t* sector, int64_t disc_lba) {
  const int64_t frames = disc_lba + kPregapFrames;
  const auto bcd = [](int64_t value) {
    return static_cast<uint8_t>((value / 10) << 4 | value % 10);
  };
  sector[kSyncSize] = bcd(frames / kFramesPerMinute);
  sector[kSyncSize + 1] = bcd(frames / kFramesPerSecond % 60);
  sector[kSyncSize + 2] = bcd(frames % kFramesPerSecond);
}
