#include "sector/edc_ecc.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "sector/edc_paths.h"
#include "sector/sector_format.h"

namespace {

// The EDC polynomial with its bits reversed, for least-significant-first CRC.
constexpr uint32_t kEdcPolynomial = 0xD8018001u;

// Four tables of 256 entries let the CRC take four bytes a step.
struct EdcTables {
  uint32_t t[4][256];
  constexpr EdcTables() : t{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kEdcPolynomial : 0);
      t[0][i] = crc;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 4; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};
constexpr EdcTables kEdc;

// GF(2^8) with the field polynomial x^8+x^4+x^3+x^2+1; alpha is 2.
struct GaloisTables {
  uint8_t times_alpha[256];          // x * alpha
  uint8_t over_alpha_plus_one[256];  // x / (alpha + 1)
  constexpr GaloisTables() : times_alpha{}, over_alpha_plus_one{} {
    for (int x = 0; x < 256; ++x) {
      int y = x << 1;
      if (y & 0x100) y ^= 0x11D;
      times_alpha[x] = static_cast<uint8_t>(y);
    }
    // x * (alpha + 1) = times_alpha[x] ^ x, a permutation of the field.
    for (int x = 0; x < 256; ++x) over_alpha_plus_one[times_alpha[x] ^ x] = static_cast<uint8_t>(x);
  }
};
constexpr GaloisTables kGf;

// The two parity bytes of each of `vectors` codewords from their sum and
// their alpha-weighted sum (already multiplied by alpha once more).
void FinishParity(const uint8_t* weighted, const uint8_t* sum, size_t vectors, uint8_t* parity) {
  for (size_t v = 0; v < vectors; ++v) {
    const uint8_t p0 = kGf.over_alpha_plus_one[weighted[v] ^ sum[v]];
    parity[v] = p0;
    parity[v + vectors] = p0 ^ sum[v];
  }
}

// Element k of Q's diagonal d is word (44k + 43d) mod 1118.
constexpr std::array<std::array<uint16_t, 26>, 43> kQWordOffsets = [] {
  std::array<std::array<uint16_t, 26>, 43> at{};
  for (size_t k = 0; k < 43; ++k)
    for (size_t d = 0; d < 26; ++d)
      at[k][d] = static_cast<uint16_t>(2 * ((44 * k + 43 * d) % 1118));
  return at;
}();

// The 2236 bytes that ECC covers: header, data (and the Mode 1 zero bytes),
// then P; the header read as zero for Mode 2 Form 1.
constexpr size_t kEccBlockSize = 2236;

void LoadEccBlock(const uint8_t* sector, bool zero_header, size_t size, uint8_t* block) {
  std::memcpy(block, sector + 12, size);
  if (zero_header) std::memset(block, 0, 4);
}

// The codewords of one parity family, taken a row at a time: row k holds
// element k of every vector, vector v at byte v.  Eight vectors share one
// 64-bit word, and multiplying by alpha works on all eight bytes at once.
class ParityFamily {
 public:
  explicit ParityFamily(size_t vectors) : vectors_(vectors), words_((vectors + 7) / 8) {}

  // Adds row k (`vectors` bytes, read from `row`).
  void AddRow(const uint8_t* row) {
    uint64_t data[kMaxWords] = {};
    std::memcpy(data, row, vectors_);
    for (size_t i = 0; i < words_; ++i) {
      weighted_[i] = TimesAlpha(weighted_[i] ^ data[i]);
      sum_[i] ^= data[i];
    }
  }

  // The two parity bytes of each vector, so that both syndromes of the whole
  // codeword are zero: p0 (weight alpha) and p1 (weight 1) solve
  // p0 + p1 = sum and alpha p0 + p1 = weighted.
  void Finish(uint8_t* parity) const {
    uint8_t weighted[kMaxWords * 8], sum[kMaxWords * 8];
    for (size_t i = 0; i < words_; ++i) {
      const uint64_t w = TimesAlpha(weighted_[i]);
      std::memcpy(weighted + 8 * i, &w, 8);
      std::memcpy(sum + 8 * i, &sum_[i], 8);
    }
    FinishParity(weighted, sum, vectors_, parity);
  }

 private:
  static constexpr size_t kMaxWords = 11;
  // x * alpha in every byte: shift, and reduce the bytes that overflowed.
  static uint64_t TimesAlpha(uint64_t x) {
    const uint64_t overflow = (x >> 7) & 0x0101010101010101ull;
    return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (overflow * 0x1D);
  }

  size_t vectors_, words_;
  uint64_t weighted_[kMaxWords] = {}, sum_[kMaxWords] = {};
};

// P: 43 columns of 24 words over the 1032 words of header and data, both
// bytes of a word in their own vector; row k is simply words 43k to 43k+42.
void ParityP(const uint8_t* block, uint8_t p[kEccPSize]) {
  ParityFamily family(86);
  for (size_t k = 0; k < 24; ++k) family.AddRow(block + 86 * k);
  family.Finish(p);
}

// Q: 26 diagonals of 43 words over the 1118 words of header, data and P;
// element k of diagonal d is word (44k + 43d) mod 1118.
void ParityQ(const uint8_t* block, uint8_t q[kEccQSize]) {
  ParityFamily family(52);
  for (size_t k = 0; k < 43; ++k) {
    uint8_t row[52];
    for (size_t d = 0; d < 26; ++d) {
      const size_t at = kQWordOffsets[k][d];
      row[2 * d] = block[at];
      row[2 * d + 1] = block[at + 1];
    }
    family.AddRow(row);
  }
  family.Finish(q);
}

uint32_t StoredLittleEndian(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void StoreLittleEndian(uint32_t value, uint8_t* at) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where the EDC covers and where it is stored, per kind.
struct EdcField {
  size_t begin, end, stored;
};

bool EdcFieldOf(SectorKind kind, EdcField* field) {
  switch (kind) {
    case SectorKind::Mode1: *field = {0, 2064, 2064}; return true;
    case SectorKind::Mode2Form1: *field = {16, 2072, 2072}; return true;
    case SectorKind::Mode2Form2: *field = {16, 2348, 2348}; return true;
    default: return false;
  }
}

bool HasEcc(SectorKind kind) { return kind == SectorKind::Mode1 || kind == SectorKind::Mode2Form1; }

}  // namespace

uint32_t PortableEdc(uint32_t crc, const uint8_t* data, size_t size) {
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    crc ^= StoredLittleEndian(data + i);
    crc = kEdc.t[3][crc & 0xFF] ^ kEdc.t[2][(crc >> 8) & 0xFF] ^ kEdc.t[1][(crc >> 16) & 0xFF] ^
          kEdc.t[0][crc >> 24];
  }
  for (; i < size; ++i) crc = (crc >> 8) ^ kEdc.t[0][(crc ^ data[i]) & 0xFF];
  return crc;
}

uint8_t GaloisDivideByAlphaPlusOne(uint8_t x) { return kGf.over_alpha_plus_one[x]; }

const EdcEccPath& PortablePath() {
  static const EdcEccPath path = {"portable", PortableEdc, ParityP, ParityQ};
  return path;
}

const EdcEccPath& ActivePath() {
  static const EdcEccPath* const path = [] {
    const char* forced = std::getenv("ZUDREL_EDC_PATH");
    const EdcEccPath* fast = FastPath();
    if ((forced && std::strcmp(forced, "portable") == 0) || !fast) return &PortablePath();
    return fast;
  }();
  return *path;
}

uint32_t ComputeEdc(const uint8_t* data, size_t size) { return ActivePath().edc(0, data, size); }

uint32_t ContinueEdc(uint32_t edc, const uint8_t* data, size_t size) {
  return ActivePath().edc(edc, data, size);
}

void ComputeP(const uint8_t* sector, bool zero_header, uint8_t p[kEccPSize]) {
  uint8_t block[kEccBlockSize + kEccPadding];
  std::memset(block + kEccBlockSize, 0, kEccPadding);
  LoadEccBlock(sector, zero_header, kEccBlockSize, block);
  ActivePath().parity_p(block, p);
}

void ComputeQ(const uint8_t* sector, bool zero_header, const uint8_t p[kEccPSize],
              uint8_t q[kEccQSize]) {
  uint8_t block[kEccBlockSize + kEccPadding];
  std::memset(block + kEccBlockSize, 0, kEccPadding);
  LoadEccBlock(sector, zero_header, 2064, block);
  std::memcpy(block + 2064, p, 172);
  ActivePath().parity_q(block, q);
}

SectorKind ClassifySector(const uint8_t* sector) {
  if (std::memcmp(sector, kSyncPattern, kSyncSize) != 0) return SectorKind::NoSync;
  switch (sector[kModeByte]) {
    case 0: return SectorKind::Mode0;
    case 1: return SectorKind::Mode1;
    case 2:
      return (sector[kSubmodeByte] & kSubmodeForm2) ? SectorKind::Mode2Form2
                                                    : SectorKind::Mode2Form1;
    default: return SectorKind::UnknownMode;
  }
}

SectorFaults CheckSector(const uint8_t* sector, SectorKind kind) {
  return CheckSectorWith(ActivePath(), sector, kind);
}

void RepairSector(uint8_t* sector, SectorKind kind) {
  RepairSectorWith(ActivePath(), sector, kind);
}

SectorFaults CheckSectorWith(const EdcEccPath& path, const uint8_t* sector, SectorKind kind) {
  SectorFaults faults;
  EdcField edc;
  if (EdcFieldOf(kind, &edc)) {
    const uint32_t stored = StoredLittleEndian(sector + edc.stored);
    const bool omitted = kind == SectorKind::Mode2Form2 && stored == 0;
    faults.edc = !omitted && stored != path.edc(0, sector + edc.begin, edc.end - edc.begin);
  }
  if (HasEcc(kind)) {
    // Q covers the P bytes as stored: a bad P must not hide a good Q.
    uint8_t block[kEccBlockSize + kEccPadding], p[kEccPSize], q[kEccQSize];
    std::memset(block + kEccBlockSize, 0, kEccPadding);
    LoadEccBlock(sector, kind == SectorKind::Mode2Form1, kEccBlockSize, block);
    path.parity_p(block, p);
    path.parity_q(block, q);
    faults.p = std::memcmp(p, sector + kEccPOffset, sizeof p) != 0;
    faults.q = std::memcmp(q, sector + kEccQOffset, sizeof q) != 0;
  }
  if (kind == SectorKind::Mode1) {
    for (size_t i = 2068; i < 2076; ++i) faults.zero = faults.zero || sector[i] != 0;
  }
  return faults;
}

void RepairSectorWith(const EdcEccPath& path, uint8_t* sector, SectorKind kind) {
  EdcField edc;
  if (!EdcFieldOf(kind, &edc)) return;
  if (kind == SectorKind::Mode1) std::memset(sector + 2068, 0, 8);
  StoreLittleEndian(path.edc(0, sector + edc.begin, edc.end - edc.begin), sector + edc.stored);
  if (HasEcc(kind)) {
    uint8_t block[kEccBlockSize + kEccPadding];
    std::memset(block + kEccBlockSize, 0, kEccPadding);
    LoadEccBlock(sector, kind == SectorKind::Mode2Form1, kEccBlockSize, block);
    path.parity_p(block, sector + kEccPOffset);
    std::memcpy(block + 2064, sector + kEccPOffset, 172);
    path.parity_q(block, sector + kEccQOffset);
  }
}

int RepairedRanges(SectorKind kind, ByteRange ranges[3]) {
  switch (kind) {
    case SectorKind::Mode1:
      ranges[0] = {2064, 2068};
      ranges[1] = {2068, 2076};
      ranges[2] = {2076, 2352};
      return 3;
    case SectorKind::Mode2Form1: ranges[0] = {2072, 2352}; return 1;
    case SectorKind::Mode2Form2: ranges[0] = {2348, 2352}; return 1;
    default: return 0;
  }
}
