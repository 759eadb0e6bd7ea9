// Where a sector of a data track keeps its user data, read from the sector
// itself: its sync pattern, mode byte and submode.
#pragma once

#include <cstddef>
#include <cstdint>

enum class SectorForm { Mode1, Form1, Form2, Plain, Unreadable };

struct SectorPlace {
  SectorForm form = SectorForm::Unreadable;
  size_t data_offset = 0, data_size = 0;  // within the sector as its file holds it
};

// The user data of the sector at `sector`, `sector_size` bytes as its track's
// file holds them: 2352 (sync, header, then Mode 1 or Mode 2 Form 1/2), 2336
// (Mode 2 without sync and header: the subheader first) or 2048 (user data
// only, Plain).  A 2352-byte sector without sync, or with a mode byte other
// than 1 or 2, is Unreadable.
SectorPlace PlaceOf(const uint8_t* sector, int sector_size);

// "Mode 1", "Mode 2 Form 1", "Mode 2 Form 2", "2048-byte" or "unreadable".
const char* SectorFormName(SectorForm form);
