// The batched split and merge loops against the per-part reference loops:
// the same files and the same end for many random layouts and lengths.
#include <random>

#include "sector/batch_copy.h"
#include "test_support.h"

namespace {

class BatchCopyTest : public ScratchTest {
 protected:
  // Splits `image` with one of the loops into the trio named by `prefix`.
  LoopEnd Split(bool batched, const std::string& prefix, const SectorLayout& layout) {
    TFileStreamMy image(Path("img"), OpenKind::Read);
    TFileStreamMy heads(Path(prefix + ".h"), OpenKind::Create);
    TFileStreamMy rip(Path(prefix + ".d"), OpenKind::Create);
    TFileStreamMy tails(Path(prefix + ".t"), OpenKind::Create);
    return batched ? SplitImage(image, heads, rip, tails, layout)
                   : SplitPerPart(image, heads, rip, tails, layout);
  }
  // Merges the trio "in" into the image named `output`.
  LoopEnd Merge(bool batched, const std::string& output, const SectorLayout& layout) {
    TFileStreamMy heads(Path("in.h"), OpenKind::Read);
    TFileStreamMy rip(Path("in.d"), OpenKind::Read);
    TFileStreamMy tails(Path("in.t"), OpenKind::Read);
    TFileStreamMy image(Path(output), OpenKind::Create);
    return batched ? MergeImage(heads, rip, tails, image, layout)
                   : MergePerPart(heads, rip, tails, image, layout);
  }
};

// A part size: mostly small, sometimes empty or negative, sometimes above
// the copy chunk.
int32_t RandomPart(std::mt19937& random, bool data) {
  switch (random() % 8) {
    case 0: return data ? 1 + static_cast<int32_t>(random() % 3) : 0;
    case 1: return data ? 2048 : -static_cast<int32_t>(random() % 100);
    case 2:
      return static_cast<int32_t>(MaxCopyChunk) + static_cast<int32_t>(random() % 20000) - 10000;
    default: return 1 + static_cast<int32_t>(random() % 3000);
  }
}

// A length around a few batches of whole sectors, cut anywhere in a sector.
size_t RandomLength(std::mt19937& random, int64_t sector_size) {
  const int64_t batch = std::max<int64_t>(1, std::min<int64_t>(kBatchBytes / sector_size, 1024));
  int64_t sectors = static_cast<int64_t>(random() % static_cast<uint32_t>(3 * batch + 2));
  sectors = std::min<int64_t>(sectors, (6 << 20) / sector_size + 1);
  return static_cast<size_t>(sectors * sector_size +
                             static_cast<int64_t>(random() % static_cast<uint32_t>(sector_size)));
}

TEST_F(BatchCopyTest, SplitMatchesThePerPartLoop) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    SectorLayout layout{RandomPart(random, false), RandomPart(random, true),
                        RandomPart(random, false)};
    const size_t length = RandomLength(random, SectorSize(layout));
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + SettingsLine(layout) + ", " +
                 std::to_string(length) + " bytes");
    WriteFile(Path("img"), Pattern(length, seed));
    EXPECT_EQ(Split(true, "fast", layout), Split(false, "slow", layout));
    for (const char* part : {".h", ".d", ".t"})
      ASSERT_EQ(ReadFile(Path(std::string("fast") + part)),
                ReadFile(Path(std::string("slow") + part)))
          << part;
  }
}

TEST_F(BatchCopyTest, MergeMatchesThePerPartLoop) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    SectorLayout layout{RandomPart(random, false), RandomPart(random, true),
                        RandomPart(random, false)};
    // Inputs of unequal lengths, each cut anywhere.
    const size_t sectors = RandomLength(random, SectorSize(layout)) / SectorSize(layout);
    auto input_length = [&](int32_t part) -> size_t {
      if (part <= 0) return random() % 50;
      const int64_t count = static_cast<int64_t>(sectors) + static_cast<int>(random() % 3) - 1;
      return static_cast<size_t>(std::max<int64_t>(0, count) * part +
                                 static_cast<int64_t>(random() % static_cast<uint32_t>(part)));
    };
    const size_t heads = input_length(layout.HeadSize), data = input_length(layout.DataSize),
                 tails = input_length(layout.TailSize);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + SettingsLine(layout) + ", inputs " +
                 std::to_string(heads) + "/" + std::to_string(data) + "/" + std::to_string(tails));
    WriteFile(Path("in.h"), Pattern(heads, seed));
    WriteFile(Path("in.d"), Pattern(data, seed + 1000));
    WriteFile(Path("in.t"), Pattern(tails, seed + 2000));
    EXPECT_EQ(Merge(true, "fast", layout), Merge(false, "slow", layout));
    ASSERT_EQ(ReadFile(Path("fast")), ReadFile(Path("slow")));
  }
}

#ifndef _WIN32  // /dev/full
TEST_F(BatchCopyTest, AFullDiskEndsBothLoopsWithAFault) {
  SectorLayout layout;
  WriteFile(Path("img"), Pattern(2352 * 1000));
  {
    TFileStreamMy image(Path("img"), OpenKind::Read);
    TFileStreamMy heads(Path("h"), OpenKind::Create), tails(Path("t"), OpenKind::Create);
    TFileStreamMy full("/dev/full", OpenKind::Create);
    EXPECT_EQ(SplitImage(image, heads, full, tails, layout), LoopEnd::Fault);
  }
  WriteFile(Path("in.h"), Pattern(24 * 1000));
  WriteFile(Path("in.d"), Pattern(2048 * 1000));
  WriteFile(Path("in.t"), Pattern(280 * 1000));
  TFileStreamMy heads(Path("in.h"), OpenKind::Read), rip(Path("in.d"), OpenKind::Read),
      tails(Path("in.t"), OpenKind::Read);
  TFileStreamMy full("/dev/full", OpenKind::Create);
  EXPECT_EQ(MergeImage(heads, rip, tails, full, layout), LoopEnd::Fault);
}
#endif

}  // namespace
