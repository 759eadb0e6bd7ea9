// Decode as a user runs it: the files it writes and its report, byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "trio_model.h"

namespace {

std::string DecodeReport(const SectorLayout& layout, const std::string& end, int64_t sectors,
                         int64_t image, int64_t rip, int64_t tails, int64_t heads) {
  return Lines({"Decode from BIN to RIP", SettingsLine(layout), end,
                "Sectors: " + std::to_string(sectors),
                "Input  BIN  size: " + std::to_string(image),
                "Output RIP  size: " + std::to_string(rip),
                "Sector data size: " + std::to_string(tails),
                "Sector head size: " + std::to_string(heads)});
}

class DecodeTest : public ScratchTest {
 protected:
  void ExpectTrio(const Trio& trio) {
    EXPECT_EQ(ReadFile(Path("out.rip")), trio.rip);
    EXPECT_EQ(ReadFile(Path("out.rip.sectordata")), trio.tails);
    EXPECT_EQ(ReadFile(Path("out.rip.sectorhead")), trio.heads);
  }
};

TEST_F(DecodeTest, SplitsAnImageOfWholeSectors) {
  UseLayout({});
  const std::string image = Pattern(23520);
  WriteFile(Path("img.bin"), image);
  RunResult run = Zudrel({"img.bin", "out.rip"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, DecodeReport({}, "Done!", 10, 23520, 20480, 2800, 240));
  ExpectTrio(SplitSectors(image, {}, 10));
}

// Where the image ends decides which parts of the cut sector are kept.
struct CutCase {
  const char* name;
  size_t extra;  // bytes after 10 whole sectors of the default layout
  size_t heads, data, tails;
};

class DecodeCutTest : public DecodeTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(DecodeCutTest, KeepsOnlyWholeParts) {
  const CutCase& c = GetParam();
  UseLayout({});
  const std::string image = Pattern(23520 + c.extra);
  WriteFile(Path("img.bin"), image);
  RunResult run = Zudrel({"img.bin", "out.rip"});
  EXPECT_EQ(run.out, DecodeReport({}, "Done!", c.data, image.size(), c.data * 2048, c.tails * 280,
                                  c.heads * 24));
  Trio whole = SplitSectors(image + std::string(2352, '\0'), {}, 11);
  EXPECT_EQ(ReadFile(Path("out.rip.sectorhead")), whole.heads.substr(0, c.heads * 24));
  EXPECT_EQ(ReadFile(Path("out.rip")), whole.rip.substr(0, c.data * 2048));
  EXPECT_EQ(ReadFile(Path("out.rip.sectordata")), whole.tails.substr(0, c.tails * 280));
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeCutTest,
                         ::testing::Values(CutCase{"OnABoundary", 0, 10, 10, 10},
                                           CutCase{"InsideAHead", 10, 10, 10, 10},
                                           CutCase{"JustAfterAHead", 24, 11, 10, 10},
                                           CutCase{"InsideADataPart", 1000, 11, 10, 10},
                                           CutCase{"JustAfterADataPart", 2072, 11, 11, 10},
                                           CutCase{"InsideATail", 2351, 11, 11, 10}),
                         [](const auto& row) { return row.param.name; });

TEST_F(DecodeTest, EmptyImage) {
  UseLayout({});
  WriteFile(Path("img.bin"), "");
  EXPECT_EQ(Zudrel({"img.bin", "out.rip"}).out, DecodeReport({}, "Done!", 0, 0, 0, 0, 0));
  ExpectTrio({});
}

// Layouts the options file may give: empty and negative parts are skipped.
struct LayoutCase {
  const char* name;
  SectorLayout layout;
  size_t image_size;
  int64_t sectors, rip_size;
};

class DecodeLayoutTest : public DecodeTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(DecodeLayoutTest, SplitsWithTheLayoutOfTheOptionsFile) {
  const LayoutCase& c = GetParam();
  UseLayout(c.layout);
  const std::string image = Pattern(c.image_size);
  WriteFile(Path("img.bin"), image);
  RunResult run = Zudrel({"img.bin", "out.rip"});
  const size_t s = SectorSize(c.layout);
  Trio trio = SplitSectors(image, c.layout, image.size() / s);
  EXPECT_EQ(run.out, DecodeReport(c.layout, "Done!", c.sectors, image.size(), c.rip_size,
                                  static_cast<int64_t>(trio.tails.size()),
                                  static_cast<int64_t>(trio.heads.size())));
  EXPECT_EQ(ReadFile(Path("out.rip")), trio.rip);
  EXPECT_EQ(ReadFile(Path("out.rip.sectordata")), trio.tails);
  EXPECT_EQ(ReadFile(Path("out.rip.sectorhead")), trio.heads);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeLayoutTest,
    ::testing::Values(LayoutCase{"NoHeadNoTail", {0, 2048, 0}, 10000, 4, 8192},
                      LayoutCase{"NegativeHead", {-5, 2048, 280}, 2328 * 3 + 100, 3, 6144},
                      LayoutCase{"NegativeTail", {24, 2048, -1}, 2072 * 2, 2, 4096},
                      LayoutCase{"OddSizes", {3, 7, 5}, 15 * 9 + 2, 9, 63}),
    [](const auto& row) { return row.param.name; });

TEST_F(DecodeTest, APartAboveTheChunkSizeKeepsWholeChunksOfACutPart) {
  UseLayout({0, 100000, 0});
  const std::string image = Pattern(170000);
  WriteFile(Path("img.bin"), image);
  RunResult run = Zudrel({"img.bin", "out.rip"});
  SectorLayout layout{0, 100000, 0};
  // The whole first part, and the whole chunks of the second.
  const int64_t kept = 100000 + MaxCopyChunk;
  EXPECT_EQ(run.out, DecodeReport(layout, "Done!", 1, 170000, kept, 0, 0));
  EXPECT_EQ(ReadFile(Path("out.rip")), image.substr(0, kept));
}

TEST_F(DecodeTest, MissingImageCreatesNothing) {
  UseLayout({});
  ASSERT_TRUE(MakeDirectory(Path("dir")));
  EXPECT_EQ(Zudrel({"none.bin", "out.rip"}).out, Lines({"File <none.bin> not found!"}));
  EXPECT_EQ(Zudrel({"dir", "out.rip"}).out, Lines({"File <dir> not found!"}));
  EXPECT_FALSE(PathExists(Path("out.rip")));
}

TEST_F(DecodeTest, OutputsOfAnEarlierRunAreReplaced) {
  UseLayout({});
  for (const char* name : {"out.rip", "out.rip.sectordata", "out.rip.sectorhead"})
    WriteFile(Path(name), Pattern(100000, 9));
  const std::string image = Pattern(2352 * 3);
  WriteFile(Path("img.bin"), image);
  Zudrel({"img.bin", "out.rip"});
  ExpectTrio(SplitSectors(image, {}, 3));
}

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(DecodeTest, AnOutputThatCannotBeWrittenEndsWithError) {
  UseLayout({});
  WriteFile(Path("img.bin"), Pattern(2352 * 4));
  ASSERT_EQ(symlink("/dev/full", Path("out.rip").c_str()), 0);
  RunResult run = Zudrel({"img.bin", "out.rip"});
  EXPECT_EQ(run.status, 0);
  const int64_t heads = FileSize(Path("out.rip.sectorhead"));
  EXPECT_EQ(run.out, DecodeReport({}, "ERROR!", 0, 2352 * 4, 0, 0, heads));
  EXPECT_EQ(heads % 24, 0);
  EXPECT_EQ(ReadFile(Path("out.rip.sectorhead")),
            SplitSectors(Pattern(2352 * 4), {}, 4).heads.substr(0, heads));
}
#endif

}  // namespace
