// The EDC/ECC unit against the reference images and against a bit-serial
// reading of the EDC polynomial.
#include <cstring>
#include <random>

#include "sector/edc_ecc.h"
#include "sector/edc_paths.h"
#include "test_support.h"

namespace {

std::string Vector(const std::string& name) { return Fixture("edc/" + name); }

// Points into the caller's string and copies nothing, so the image has to outlive the pointer. The
// LBA is not checked here and must be below image.size() / kRawSectorSize.
const uint8_t* SectorAt(const std::string& image, size_t lba) {
  return reinterpret_cast<const uint8_t*>(image.data()) + lba * kRawSectorSize;
}

class EdcEccTest : public ::testing::Test {};

// The CRC taken one bit at a time, straight from the polynomial.
uint32_t BitSerialEdc(const uint8_t* data, size_t size) {
  // Bits go in lowest first and nothing is inverted at the end, so empty input gives 0. The single
  // byte 0x80 feeds back only on its last bit, while crc is still 0, and gives 0xD8018001.
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i)
    for (int bit = 0; bit < 8; ++bit) {
      const bool feedback = ((crc ^ (data[i] >> bit)) & 1) != 0;
      crc >>= 1;
      // The term x^n stands at bit 31 - n, so x^31 is bit 0 and the constant 1 is bit 31. The x^32
      // term is the bit just shifted out.
      if (feedback) crc ^= 0xD8018001u;  // x^32+x^31+x^16+x^15+x^4+x^3+x+1, reversed
    }
  return crc;
}

// ComputeEdc runs the path this CPU gets (the fast one on x86-64); the
// portable table-driven code is compared on its own, so that both are.
TEST(EdcTest, ActivePathEqualsBitSerial) {
  std::mt19937 random(7);
  // The short sizes lie on both sides of a four-byte step. The long ones are what the EDC covers
  // in a real sector: 8 + 2048 bytes in Form 1, 16 + 2048 in Mode 1 and 8 + 2324 in Form 2.
  for (size_t size : {0u, 1u, 3u, 4u, 5u, 2056u, 2064u, 2332u}) {
    std::vector<uint8_t> data(size);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    EXPECT_EQ(ComputeEdc(data.data(), size), BitSerialEdc(data.data(), size)) << size;
  }
}

TEST(EdcTest, PortablePathEqualsBitSerial) {
  std::mt19937 random(8);
  for (size_t size : {0u, 1u, 3u, 4u, 5u, 2056u, 2064u, 2332u}) {
    std::vector<uint8_t> data(size);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    EXPECT_EQ(PortablePath().edc(0, data.data(), size), BitSerialEdc(data.data(), size)) << size;
  }
}

TEST_F(EdcEccTest, KnownFieldsOfTheFirstSectors) {
  const std::string mode1_image = Vector("mode1-good.bin");
  const uint8_t* mode1 = SectorAt(mode1_image, 0);
  EXPECT_EQ(ComputeEdc(mode1, 2064), 0x2B6813C5u);
  uint8_t p[172], q[104];
  ComputeP(mode1, false, p);
  // P has to be computed first, because Q covers the P bytes as well and takes them from this
  // buffer.
  ComputeQ(mode1, false, p, q);
  const uint8_t p_start[8] = {0x00, 0xF7, 0x00, 0xF5, 0x00, 0x00, 0x00, 0x00};
  const uint8_t q_end[8] = {0x00, 0x00, 0x00, 0x90, 0x00, 0xC1, 0x00, 0x12};
  EXPECT_EQ(std::memcmp(p, p_start, 8), 0);
  EXPECT_EQ(std::memcmp(q + 96, q_end, 8), 0);

  const std::string form1 = Vector("mode2form1-good.bin");
  // In Mode 2 the EDC starts at the subheader, byte 16, and leaves out sync and header; in Mode 1
  // it starts at byte 0.
  EXPECT_EQ(ComputeEdc(SectorAt(form1, 0) + 16, 2056), 0x9481880Bu);
  const std::string form2 = Vector("mode2form2-good.bin");
  EXPECT_EQ(ComputeEdc(SectorAt(form2, 0) + 16, 2332), 0xBEB0133Fu);
}

// Every sector of the good images: classified, checked good, and rebuilt
// byte for byte from its data with its EDC/ECC fields cleared.
TEST_F(EdcEccTest, GoodImagesCheckAndRegenerateExactly) {
  struct Good {
    const char* file;
    SectorKind kind;
  };
  for (const Good& good : {Good{"mode1-good.bin", SectorKind::Mode1},
                           Good{"mode2form1-good.bin", SectorKind::Mode2Form1},
                           Good{"mode2form2-good.bin", SectorKind::Mode2Form2}}) {
    const std::string image = Vector(good.file);
    for (size_t lba = 0; lba < image.size() / kRawSectorSize; ++lba) {
      const uint8_t* sector = SectorAt(image, lba);
      ASSERT_EQ(ClassifySector(sector), good.kind) << good.file << " " << lba;
      EXPECT_FALSE(CheckSector(sector, good.kind).any()) << good.file << " " << lba;
      uint8_t rebuilt[kRawSectorSize];
      std::memcpy(rebuilt, sector, kRawSectorSize);
      ByteRange ranges[3];
      // A field that RepairSector failed to write keeps 0xA5 and shows in the comparison below. A
      // fill of 0 would hide this wherever the right value is 0 itself.
      for (int r = 0, n = RepairedRanges(good.kind, ranges); r < n; ++r)
        std::memset(rebuilt + ranges[r].begin, 0xA5, ranges[r].end - ranges[r].begin);
      RepairSector(rebuilt, good.kind);
      EXPECT_EQ(std::memcmp(rebuilt, sector, kRawSectorSize), 0) << good.file << " " << lba;
    }
  }
}

TEST_F(EdcEccTest, TheMixedImageHasEveryKind) {
  const std::string image = Vector("mixed-fixed.bin");
  // The order of the tests matters: lba <= 11 means just 10 and 11, because 0 to 9 have already
  // returned. In all there are 10 Mode 1 sectors, 12 of Form 1, 8 of Form 2 and 6 without sync.
  auto kind_of = [](size_t lba) {
    if (lba <= 9) return SectorKind::Mode1;
    if (lba <= 11 || lba >= 32) return SectorKind::NoSync;
    if ((lba >= 16 && lba <= 17) || (lba >= 22 && lba <= 25) || (lba >= 30 && lba <= 31))
      return SectorKind::Mode2Form2;
    return SectorKind::Mode2Form1;
  };
  for (size_t lba = 0; lba < 36; ++lba) {
    EXPECT_EQ(ClassifySector(SectorAt(image, lba)), kind_of(lba)) << lba;
    EXPECT_FALSE(CheckSector(SectorAt(image, lba), kind_of(lba)).any()) << lba;
  }
}

// One bit changed in any checked field is found, and named.
struct FlipCase {
  const char* file;
  size_t byte;
  bool edc, p, q, zero;
};

class BitFlipTest : public EdcEccTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(BitFlipTest, IsFoundInThatField) {
  const FlipCase& c = GetParam();
  std::string image = Vector(c.file);
  std::string sector = image.substr(3 * kRawSectorSize, kRawSectorSize);
  // Flips bit 4 in a copy of sector 3. No row names a sync byte, the mode byte 15 or a submode
  // byte (18, 22), so ClassifySector below still finds the kind the row is about.
  sector[c.byte] = static_cast<char>(sector[c.byte] ^ 0x10);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sector.data());
  const SectorFaults faults = CheckSector(bytes, ClassifySector(bytes));
  EXPECT_EQ(faults.edc, c.edc);
  EXPECT_EQ(faults.p, c.p);
  EXPECT_EQ(faults.q, c.q);
  EXPECT_EQ(faults.zero, c.zero);
}

// The rows follow from what each field covers. P covers the EDC and Q covers both, so a bad EDC
// byte fails all three, a bad P byte (2076 to 2247) fails P and Q, and a bad Q byte (2248 to 2351)
// fails Q alone. The Mode 1 EDC takes in the header; in Mode 2 neither EDC nor ECC depends on it,
// so a flip there goes unseen. Form 2 has no ECC.
INSTANTIATE_TEST_SUITE_P(
    Fields, BitFlipTest,
    ::testing::Values(FlipCase{"mode1-good.bin", 12, true, true, true, false},      // header
                      FlipCase{"mode1-good.bin", 16, true, true, true, false},      // first data
                      FlipCase{"mode1-good.bin", 2063, true, true, true, false},    // last data
                      FlipCase{"mode1-good.bin", 2065, true, true, true, false},    // EDC
                      FlipCase{"mode1-good.bin", 2070, false, true, true, true},    // zero bytes
                      FlipCase{"mode1-good.bin", 2100, false, true, true, false},   // P
                      FlipCase{"mode1-good.bin", 2300, false, false, true, false},  // Q
                      FlipCase{"mode2form1-good.bin", 12, false, false, false, false},  // header
                      FlipCase{"mode2form1-good.bin", 17, true, true, true, false},     // subheader
                      FlipCase{"mode2form1-good.bin", 24, true, true, true, false},
                      FlipCase{"mode2form1-good.bin", 2071, true, true, true, false},
                      FlipCase{"mode2form1-good.bin", 2073, true, true, true, false},    // EDC
                      FlipCase{"mode2form1-good.bin", 2247, false, true, true, false},   // P
                      FlipCase{"mode2form1-good.bin", 2351, false, false, true, false},  // Q
                      FlipCase{"mode2form2-good.bin", 14, false, false, false, false},   // header
                      FlipCase{"mode2form2-good.bin", 24, true, false, false, false},
                      FlipCase{"mode2form2-good.bin", 2347, true, false, false, false},
                      FlipCase{"mode2form2-good.bin", 2349, true, false, false, false}),
    [](const auto& row) {
      const std::string file = row.param.file;
      return NamePiece(file.substr(0, file.find('-'))) + "Byte" +
             NamePiece(static_cast<int64_t>(row.param.byte));
    });

TEST_F(EdcEccTest, AFormTwoEdcOfZeroIsNotComputed) {
  std::string sector = Vector("mode2form2-good.bin").substr(0, kRawSectorSize);
  // Four zero bytes here mean that the sector carries no EDC. Byte 100 is user data, and changing
  // it must not bring up a fault.
  std::memset(sector.data() + 2348, 0, 4);
  sector[100] = 'x';
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sector.data());
  EXPECT_FALSE(CheckSector(bytes, SectorKind::Mode2Form2).any());
}

TEST(SectorKindTest, SyncAndModeByte) {
  uint8_t sector[kRawSectorSize] = {};
  EXPECT_EQ(ClassifySector(sector), SectorKind::NoSync);
  // Bytes 0 and 11 are already 0, so this completes the sync pattern, while the mode byte at 15 is
  // still 0.
  std::memset(sector + 1, 0xFF, 10);
  EXPECT_EQ(ClassifySector(sector), SectorKind::Mode0);
  EXPECT_FALSE(CheckSector(sector, SectorKind::Mode0).any());
  sector[15] = 7;
  EXPECT_EQ(ClassifySector(sector), SectorKind::UnknownMode);
  // The mode byte is still 7, but a broken sync pattern is decided first.
  sector[11] = 1;
  EXPECT_EQ(ClassifySector(sector), SectorKind::NoSync);
}

}  // namespace
