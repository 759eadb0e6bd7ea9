// Get: cut one file, with its head and tail slices, out of a RIP.
#pragma once

#include <string>

#include "cli/console.h"
#include "sector/sector_layout.h"

// Writes `size_text` bytes of `rip` from sector `lba_text` into `cut`, and
// the heads and tails of the sectors they touch into cut + ".sectorhead" and
// cut + ".sectordata".  The RIP trio is only read, and never truncated: a cut
// file that is one of them (by any name) is refused.
void GetFromRip(const std::string& rip, const std::string& lba_text, const std::string& size_text,
                const std::string& cut, const SectorLayout& layout, const Console& console);
