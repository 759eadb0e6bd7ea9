// Encode: merge a RIP and its two companion files back into a raw image.
#pragma once

#include <string>

#include "cli/console.h"
#include "sector/sector_layout.h"

// Reads `rip`, rip + ".sectordata" and rip + ".sectorhead" and writes
// `image`, per sector its head, data part and tail, then prints the report.
// An `image` that is one of the RIP's companions (by any name) is refused
// before anything is created, so an input is never truncated.
void EncodeRipToBin(const std::string& rip, const std::string& image, const SectorLayout& layout,
                    const Console& console);
