// The ways of computing EDC and ECC.  The portable table-driven code is the
// reference and runs on every CPU; a fast path uses what the CPU offers
// (carry-less multiply for the EDC, 128-bit vectors for P and Q).  The path
// is chosen once per process; ZUDREL_EDC_PATH=portable forces the portable
// one, so that a user can rule the fast one out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sector/edc_ecc.h"

// The bytes after an ECC block that a path may read (and ignore).
constexpr size_t kEccPadding = 16;

struct EdcEccPath {
  const char* name;
  // The EDC register after `size` more bytes, from `crc`.
  uint32_t (*edc)(uint32_t crc, const uint8_t* data, size_t size);
  // P over the 2064 bytes of header and data, Q over those and P: `block`
  // is the 2236 bytes from sector byte 12 (header zeroed for Form 1),
  // followed by kEccPadding more readable bytes.
  void (*parity_p)(const uint8_t* block, uint8_t p[172]);
  void (*parity_q)(const uint8_t* block, uint8_t q[104]);
};

const EdcEccPath& PortablePath();
// The fast path, or nullptr when this CPU (or this build) has none.
const EdcEccPath* FastPath();
// The path this process uses.
const EdcEccPath& ActivePath();

// CheckSector and RepairSector on a given path.
SectorFaults CheckSectorWith(const EdcEccPath& path, const uint8_t* sector, SectorKind kind);
void RepairSectorWith(const EdcEccPath& path, uint8_t* sector, SectorKind kind);

// Pieces of the portable code that a fast path reuses.
uint32_t PortableEdc(uint32_t crc, const uint8_t* data, size_t size);
// x / (alpha + 1) in GF(2^8).
uint8_t GaloisDivideByAlphaPlusOne(uint8_t x);
