// What the examination of one sector finds: its kind, its faults, whether an
// edit changed it, and the regenerated fields a repair writes.
#pragma once

#include <cstdint>
#include <vector>

#include "edc/edc_command.h"
#include "sector/edc_ecc.h"

struct Verdict {
  SectorKind kind = SectorKind::NoSync;
  SectorFaults faults;
  bool changed = true;          // differs from ORIGINAL outside its EDC/ECC fields
  bool header_changed = false;  // its form is not ORIGINAL's: neither checked nor repaired
  SectorKind original_kind = SectorKind::NoSync;
  int rewrite = 0;  // bit r: fix writes repaired range r
};

// Examines one sector (and its `original`, when given); for a repair, puts
// the regenerated fields into `sector` and marks the ranges that differ from
// what the image holds.
Verdict ExamineSector(const EdcCommand& command, uint8_t* sector, const uint8_t* original);

// Examines sectors [from, to) of `batch` (and of `original`, when given).
void ExamineSectors(const EdcCommand& command, uint8_t* batch, const uint8_t* original,
                    int64_t from, int64_t to, std::vector<Verdict>* verdicts);
