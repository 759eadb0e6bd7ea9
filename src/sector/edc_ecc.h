// EDC and ECC of raw 2352-byte CD data sectors (ECMA-130): what kind of
// sector a buffer holds, whether its error-detection and error-correction
// fields match its data, and those fields computed anew.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sector/sector_format.h"

enum class SectorKind { NoSync, Mode0, Mode1, Mode2Form1, Mode2Form2, UnknownMode };

// The fields of a sector that can fail a check.
struct SectorFaults {
  bool edc = false;   // the stored EDC differs from the computed one
  bool p = false;     // P parity differs
  bool q = false;     // Q parity differs
  bool zero = false;  // Mode 1 bytes 2068-2075 are not all zero
  bool any() const { return edc || p || q || zero; }
};

// The CRC of ECMA-130 (x^32+x^31+x^16+x^15+x^4+x^3+x+1, bits taken least
// significant first) over `size` bytes.
uint32_t ComputeEdc(const uint8_t* data, size_t size);
// The same CRC carried on over `size` more bytes: ContinueEdc(ComputeEdc(a),
// b) is the CRC of a followed by b.
uint32_t ContinueEdc(uint32_t edc, const uint8_t* data, size_t size);

// P parity (172 bytes) over bytes 12-2075 and Q parity (104 bytes) over
// bytes 12-2247 of `sector`, with the header bytes 12-15 read as zero when
// `zero_header` (Mode 2 Form 1).  Q covers the P bytes in `p`, not those
// stored in the sector.
void ComputeP(const uint8_t* sector, bool zero_header, uint8_t p[kEccPSize]);
void ComputeQ(const uint8_t* sector, bool zero_header, const uint8_t p[kEccPSize],
              uint8_t q[kEccQSize]);

// The kind of sector: data sectors begin with the 12-byte sync pattern; the
// mode byte 15 and, for Mode 2, bit 5 of the submode byte 18 decide the rest.
SectorKind ClassifySector(const uint8_t* sector);

// Checks the fields the kind of `sector` has.  A Form 2 EDC of zero means
// "not computed" and passes.  Sectors without EDC or ECC never fail.
SectorFaults CheckSector(const uint8_t* sector, SectorKind kind);

// Computes the EDC and ECC fields of a Mode 1 or Mode 2 sector anew (and
// clears the Mode 1 zero bytes); the sync, header, subheader and user data
// stay as they are.
void RepairSector(uint8_t* sector, SectorKind kind);

// The byte ranges [begin, end) of a sector that RepairSector may change.
struct ByteRange {
  size_t begin, end;
};
// The ranges for `kind` (up to three); returns how many.
int RepairedRanges(SectorKind kind, ByteRange ranges[3]);
