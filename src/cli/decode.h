// Decode: split a raw image into a RIP and its two companion files.
#pragma once

#include <string>

#include "cli/console.h"
#include "sector/sector_layout.h"

// Reads `image` and writes `rip`, rip + ".sectordata" (tails) and
// rip + ".sectorhead" (heads), then prints the report.  Every failure ends
// the mode with its line; nothing created before it is removed.
void DecodeBinToRip(const std::string& image, const std::string& rip, const SectorLayout& layout,
                    const Console& console);
