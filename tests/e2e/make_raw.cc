// make_raw [--mode1] ISO BIN: turns a user-data image of 2048-byte sectors
// into a raw image of 2352-byte Mode 2 Form 1 sectors (Mode 1 with
// --mode1), as a disc would hold it: per sector the sync pattern, a BCD
// address counted from 00:02:00, the mode byte, the subheader (Mode 2), the
// 2048 data bytes, and a tail with valid EDC and ECC.
#include <cstdio>
#include <cstring>

#include "sector/edc_ecc.h"

namespace {

unsigned char Bcd(unsigned value) {
  return static_cast<unsigned char>((value / 10) << 4 | value % 10);
}

}  // namespace

int main(int argc, char** argv) {
  const bool mode1 = argc == 4 && std::strcmp(argv[1], "--mode1") == 0;
  if (mode1) ++argv, --argc;
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_raw [--mode1] ISO BIN\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!in || !out) {
    std::perror("make_raw");
    return 1;
  }
  uint8_t sector[kRawSectorSize];
  const uint8_t head[24] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                            0,    0,    0,    0x02, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};
  for (unsigned lba = 0;; ++lba) {
    std::memset(sector, 0, sizeof sector);
    std::memcpy(sector, head, mode1 ? 16 : sizeof head);
    if (mode1) sector[15] = 1;
    size_t got = std::fread(sector + (mode1 ? 16 : 24), 1, 2048, in);
    if (got == 0) break;
    if (got != 2048) {
      std::fprintf(stderr, "make_raw: %s is not whole 2048-byte sectors\n", argv[1]);
      return 1;
    }
    const unsigned frames = lba + 150;
    sector[12] = Bcd(frames / (60 * 75));
    sector[13] = Bcd(frames / 75 % 60);
    sector[14] = Bcd(frames % 75);
    RepairSector(sector, mode1 ? SectorKind::Mode1 : SectorKind::Mode2Form1);
    if (std::fwrite(sector, 1, sizeof sector, out) != sizeof sector) {
      std::perror("make_raw");
      return 1;
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
