// Every EDC/ECC path against the portable reference: many random sectors
// of every kind, good and stale, random EDC lengths and starting values, and
// every sector of the reference images.
#include <cstring>
#include <random>

#include "sector/edc_paths.h"
#include "test_support.h"

namespace {

// The paths to compare with the portable one.  An x86-64 build always has
// its fast path on the CPUs this project is tested on.
std::vector<const EdcEccPath*> OtherPaths() {
  // The list is empty where FastPath finds none, and then the loops over it compare nothing; the
  // next test makes sure that this does not happen on x86-64.
  std::vector<const EdcEccPath*> paths;
  if (const EdcEccPath* fast = FastPath()) paths.push_back(fast);
  return paths;
}

#if defined(__x86_64__)
TEST(EdcPathsTest, TheFastPathIsThereAndActive) {
  ASSERT_NE(FastPath(), nullptr);
  EXPECT_EQ(&ActivePath(), FastPath());
}
#endif

// A sector of `kind` with random contents; `good` gives it correct fields.
std::string RandomSector(std::mt19937& random, SectorKind kind, bool good) {
  std::string sector(kRawSectorSize, '\0');
  // Everything is random first, and the bytes that decide the kind are written over it afterwards.
  for (char& byte : sector) byte = static_cast<char>(random());
  const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(sector.data(), sync, 12);
  sector[15] = kind == SectorKind::Mode1 ? 1 : 2;
  if (kind != SectorKind::Mode1) {
    // The submode stands twice in the subheader, at 18 and 22, and its bit 0x20 marks Form 2. Both
    // copies get the same value.
    const char submode = kind == SectorKind::Mode2Form2 ? 0x20 : 0x08;
    sector[18] = sector[22] = submode;
  }
  // These bytes have to be 0 in Mode 1, and are so here even in a sector otherwise left stale.
  if (kind == SectorKind::Mode1) std::memset(sector.data() + 2068, 0, 8);
  // This comes last, because the EDC and ECC are computed over the bytes set above.
  if (good) RepairSectorWith(PortablePath(), reinterpret_cast<uint8_t*>(sector.data()), kind);
  return sector;
}

TEST(EdcPathsTest, RandomSectorsOfEveryKindCheckAndRepairAlike) {
  const std::vector<const EdcEccPath*> paths = OtherPaths();
  std::mt19937 random(20261216);
  for (int round = 0; round < 600; ++round) {
    for (SectorKind kind : {SectorKind::Mode1, SectorKind::Mode2Form1, SectorKind::Mode2Form2}) {
      // Odd rounds are stale throughout. Even rounds start good, and those divisible by 4 get one
      // flipped bit: bit 0 in round 0, bit 4 in round 4. The offset runs from 24 to 2023, inside
      // the user data of each kind, so the kind stays the same.
      const bool good = round % 2 == 0;
      std::string sector = RandomSector(random, kind, good);
      if (good && round % 4 == 0)
        sector[24 + random() % 2000] ^= static_cast<char>(1 << (round % 8));
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sector.data());
      ASSERT_EQ(ClassifySector(bytes), kind);
      const SectorFaults reference = CheckSectorWith(PortablePath(), bytes, kind);
      // A repair writes in place, so the reference and each path get a copy of their own from the
      // same sector.
      std::string repaired = sector;
      RepairSectorWith(PortablePath(), reinterpret_cast<uint8_t*>(repaired.data()), kind);
      for (const EdcEccPath* path : paths) {
        SCOPED_TRACE(std::string(path->name) + ", round " + std::to_string(round));
        const SectorFaults faults = CheckSectorWith(*path, bytes, kind);
        EXPECT_EQ(faults.edc, reference.edc);
        EXPECT_EQ(faults.p, reference.p);
        EXPECT_EQ(faults.q, reference.q);
        EXPECT_EQ(faults.zero, reference.zero);
        std::string mine = sector;
        RepairSectorWith(*path, reinterpret_cast<uint8_t*>(mine.data()), kind);
        ASSERT_EQ(mine, repaired);
      }
    }
  }
}

TEST(EdcPathsTest, TheEdcOfAnyLengthFromAnyStart) {
  std::mt19937 random(7);
  std::string data(5000, '\0');
  for (char& byte : data) byte = static_cast<char>(random());
  for (const EdcEccPath* path : OtherPaths()) {
    // Takes each length up to 50, then growing steps: 50 is followed by 52, and 100 by 103.
    for (size_t size = 0; size <= 3000; size += 1 + size / 50) {
      const uint32_t start = random();
      // Varies the alignment of the first byte. The reads end by 63 + 3000 = 3063, well inside the
      // 5000 bytes.
      const size_t offset = random() % 64;
      const uint8_t* at = reinterpret_cast<const uint8_t*>(data.data()) + offset;
      EXPECT_EQ(path->edc(start, at, size), PortableEdc(start, at, size))
          << path->name << ", " << size << " bytes";
    }
  }
}

TEST(EdcPathsTest, TheReferenceImagesCheckAlike) {
  for (const char* name : {"mode1-good.bin", "mode2form1-good.bin", "mode2form2-good.bin",
                           "mixed-bad.bin", "mixed-fixed.bin"}) {
    const std::string image = Fixture(std::string("edc/") + name);
    ASSERT_FALSE(image.empty()) << name;
    for (size_t at = 0; at + kRawSectorSize <= image.size(); at += kRawSectorSize) {
      const uint8_t* sector = reinterpret_cast<const uint8_t*>(image.data()) + at;
      // The kind is found once and given to all paths, so a difference below can only come from
      // the check itself.
      const SectorKind kind = ClassifySector(sector);
      const SectorFaults reference = CheckSectorWith(PortablePath(), sector, kind);
      for (const EdcEccPath* path : OtherPaths()) {
        const SectorFaults faults = CheckSectorWith(*path, sector, kind);
        EXPECT_TRUE(faults.edc == reference.edc && faults.p == reference.p &&
                    faults.q == reference.q && faults.zero == reference.zero)
            << name << " LBA " << at / kRawSectorSize << " on " << path->name;
      }
    }
  }
}

// A user can rule the fast path out; --version tells which path runs.
class EdcPathRunTest : public ScratchTest {};

TEST_F(EdcPathRunTest, TheEnvironmentForcesThePortablePath) {
  RunOptions portable;
  portable.env = {"ZUDREL_EDC_PATH=portable"};
  RunResult forced = RunIn(ZUDREL_EDC_EXE, dir_, {"--version"}, portable);
  EXPECT_EQ(forced.out, "zudrel-edc 1.0.0\nEDC/ECC path: portable\n");
  // Without the variable the program, a process of its own, has to pick the same path as
  // ActivePath does in this one.
  RunResult chosen = RunIn(ZUDREL_EDC_EXE, dir_, {"--version"});
  EXPECT_EQ(chosen.out, "zudrel-edc 1.0.0\nEDC/ECC path: " + std::string(ActivePath().name) + "\n");
}

}  // namespace
