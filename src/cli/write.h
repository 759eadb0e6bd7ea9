// Write: put a file, edited without changing its size, back into a RIP.
#pragma once

#include <string>

#include "cli/console.h"
#include "sector/sector_layout.h"

// Overwrites, in place, the bytes of `rip` at sector `lba_text` with the file
// `cut` of exactly `size_text` bytes, and the tail and head slices of the
// sectors it touches with cut + ".sectordata" and cut + ".sectorhead".
// Nothing is created, truncated or deleted.
void WriteToRip(const std::string& rip, const std::string& lba_text, const std::string& size_text,
                const std::string& cut, const SectorLayout& layout, const Console& console);
