#include "edc/sector_verdict.h"
#include "sector/sector_format.h"

#include <cstring>

namespace {

// True when an edit changed what decides a sector's form and its EDC/ECC
// fields: the sync pattern, the mode byte or (Mode 2) the submode bytes.  An
// audio sector of the original changed that way when it now looks like data.
bool HeaderChanged(const uint8_t* sector, const uint8_t* original, SectorKind original_kind) {
  if (original_kind == SectorKind::NoSync) return ClassifySector(sector) != SectorKind::NoSync;
  constexpr size_t kSyncBytes = kSyncSize, kMode = kModeByte, kSubmode = kSubmodeByte,
                   kSubmodeCopy = kSubmodeCopyByte;
  return std::memcmp(sector, original, kSyncBytes) != 0 || sector[kMode] != original[kMode] ||
         (original[kMode] == 2 && (sector[kSubmode] != original[kSubmode] ||
                                   sector[kSubmodeCopy] != original[kSubmodeCopy]));
}

// True when `sector` differs from `original` anywhere but in the fields
// that a repair of its kind may change.
bool ChangedOutsideRepairs(const uint8_t* sector, const uint8_t* original, SectorKind kind) {
  ByteRange ranges[3];
  const int n = RepairedRanges(kind, ranges);
  size_t at = 0;
  for (int r = 0; r <= n; ++r) {
    const size_t end = r < n ? ranges[r].begin : kRawSectorSize;
    if (std::memcmp(sector + at, original + at, end - at) != 0) return true;
    if (r < n) at = ranges[r].end;
  }
  return false;
}

}  // namespace

Verdict ExamineSector(const EdcCommand& command, uint8_t* sector, const uint8_t* original) {
  Verdict verdict;
  verdict.kind = ClassifySector(sector);
  if (original) {
    verdict.changed = ChangedOutsideRepairs(sector, original, verdict.kind);
    verdict.original_kind = ClassifySector(original);
    verdict.header_changed = verdict.changed && !command.trust_headers &&
                             HeaderChanged(sector, original, verdict.original_kind);
    if (verdict.header_changed) return verdict;
  }
  if (verdict.kind == SectorKind::UnknownMode) return verdict;
  verdict.faults = CheckSector(sector, verdict.kind);
  if (!command.fix || !verdict.faults.any() || !verdict.changed) return verdict;
  uint8_t repaired[kRawSectorSize];
  std::memcpy(repaired, sector, kRawSectorSize);
  RepairSector(repaired, verdict.kind);
  ByteRange ranges[3];
  const int n = RepairedRanges(verdict.kind, ranges);
  for (int r = 0; r < n; ++r) {
    const size_t length = ranges[r].end - ranges[r].begin;
    if (std::memcmp(repaired + ranges[r].begin, sector + ranges[r].begin, length) == 0) continue;
    std::memcpy(sector + ranges[r].begin, repaired + ranges[r].begin, length);
    verdict.rewrite |= 1 << r;
  }
  return verdict;
}

void ExamineSectors(const EdcCommand& command, uint8_t* batch, const uint8_t* original,
                    int64_t from, int64_t to, std::vector<Verdict>* verdicts) {
  for (int64_t k = from; k < to; ++k) {
    const size_t at = static_cast<size_t>(k) * kRawSectorSize;
    (*verdicts)[static_cast<size_t>(k)] =
        ExamineSector(command, batch + at, original ? original + at : nullptr);
  }
}
