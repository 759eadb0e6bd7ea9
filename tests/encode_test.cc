// Encode as a user runs it: the image it writes and its report, byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "trio_model.h"

namespace {

std::string EncodeReport(const SectorLayout& layout, const std::string& end, int64_t sectors,
                         int64_t rip, int64_t image, int64_t tails, int64_t heads) {
  return Lines(
      {"Encode from RIP to BIN", SettingsLine(layout), end, "Sectors: " + std::to_string(sectors),
       "Input  RIP  size: " + std::to_string(rip), "Output BIN  size: " + std::to_string(image),
       "Sector data size: " + std::to_string(tails), "Sector head size: " + std::to_string(heads)});
}

class EncodeTest : public ScratchTest {
 protected:
  void WriteTrio(const Trio& trio) {
    WriteFile(Path("in.rip"), trio.rip);
    WriteFile(Path("in.rip.sectordata"), trio.tails);
    WriteFile(Path("in.rip.sectorhead"), trio.heads);
  }
};

class RoundTripTest : public EncodeTest, public ::testing::WithParamInterface<SectorLayout> {};

TEST_P(RoundTripTest, DecodeThenEncodeGivesTheImageBack) {
  const SectorLayout layout = GetParam();
  UseLayout(layout);
  const std::string image = Pattern(static_cast<size_t>(SectorSize(layout)) * 7);
  WriteFile(Path("img.bin"), image);
  ASSERT_EQ(Zudrel({"img.bin", "x.rip"}).status, 0);
  RunResult run = Zudrel({"x.rip", "back.bin", "*"});
  EXPECT_EQ(ReadFile(Path("back.bin")), image);
  Trio trio = SplitSectors(image, layout, 7);
  EXPECT_EQ(run.out, EncodeReport(layout, "Done!", 7, trio.rip.size(), image.size(),
                                  trio.tails.size(), trio.heads.size()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTripTest,
                         ::testing::Values(SectorLayout{24, 2048, 280}, SectorLayout{0, 2048, 0},
                                           SectorLayout{16, 2336, 0}, SectorLayout{-4, 512, 3},
                                           SectorLayout{100, 70000, 65000}, SectorLayout{1, 1, 1}),
                         [](const auto& row) {
                           const SectorLayout& layout = row.param;
                           return "Layout_" + NamePiece(layout.HeadSize) + "_" +
                                  NamePiece(layout.DataSize) + "_" + NamePiece(layout.TailSize);
                         });

// Inputs holding other counts of heads, data parts and tails.
struct CountCase {
  const char* name;
  size_t heads, data, tails;
  size_t sectors;  // whole sectors written
  size_t extra;    // then: 0 nothing, 1 one head, 2 one head and one data part
};

class EncodeCountTest : public EncodeTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(EncodeCountTest, WritesWholeSectorsThenWhatTheHeadsAllow) {
  const CountCase& c = GetParam();
  UseLayout({});
  const std::string image = Pattern(2352 * 12);
  Trio full = SplitSectors(image, {}, 12);
  WriteTrio({full.heads.substr(0, c.heads * 24), full.rip.substr(0, c.data * 2048),
             full.tails.substr(0, c.tails * 280)});
  RunResult run = Zudrel({"in.rip", "out.bin", "x"});
  std::string expected = image.substr(0, c.sectors * 2352);
  if (c.extra >= 1) expected += full.heads.substr(c.sectors * 24, 24);
  if (c.extra >= 2) expected += full.rip.substr(c.sectors * 2048, 2048);
  EXPECT_EQ(ReadFile(Path("out.bin")), expected);
  EXPECT_EQ(run.out, EncodeReport({}, "Done!", c.data, c.data * 2048, expected.size(),
                                  c.tails * 280, c.heads * 24));
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeCountTest,
                         ::testing::Values(CountCase{"Equal", 10, 10, 10, 10, 0},
                                           CountCase{"OneMoreHead", 11, 10, 10, 10, 1},
                                           CountCase{"OneMoreHeadAndData", 11, 11, 10, 10, 2},
                                           CountCase{"OneMoreData", 10, 11, 10, 10, 0},
                                           CountCase{"OneMoreTail", 10, 10, 11, 10, 0},
                                           CountCase{"NoHeads", 0, 10, 10, 0, 0},
                                           CountCase{"EmptyRipOneHead", 1, 0, 0, 0, 1}),
                         [](const auto& row) { return row.param.name; });

TEST_F(EncodeTest, TheTrioOfAnImageCutInsideADataPart) {
  UseLayout({});
  const std::string image = Pattern(24520);
  WriteFile(Path("img.bin"), image);
  Zudrel({"img.bin", "in.rip"});
  RunResult run = Zudrel({"in.rip", "out.bin", "*"});
  EXPECT_EQ(run.out, EncodeReport({}, "Done!", 10, 20480, 23544, 2800, 264));
  EXPECT_EQ(ReadFile(Path("out.bin")), image.substr(0, 23544));
}

TEST_F(EncodeTest, MissingInputs) {
  UseLayout({});
  EXPECT_EQ(Zudrel({"in.rip", "out.bin", "*"}).out, Lines({"File <in.rip> not found!"}));
  EXPECT_FALSE(PathExists(Path("out.bin")));

  WriteFile(Path("in.rip"), Pattern(4096));
  WriteFile(Path("out.bin"), "old bytes");
  EXPECT_EQ(Zudrel({"in.rip", "out.bin", "*"}).out,
            Lines({"Cannot open <in.rip.sectordata> sector data file!"}));
  EXPECT_EQ(ReadFile(Path("out.bin")), "old bytes");  // a refused run truncates nothing
  EXPECT_FALSE(PathExists(Path("new.bin")));
  EXPECT_EQ(Zudrel({"in.rip", "new.bin", "*"}).out,
            Lines({"Cannot open <in.rip.sectordata> sector data file!"}));
  EXPECT_EQ(ReadFile(Path("new.bin")), "");  // a new output stays behind, empty

  WriteFile(Path("in.rip.sectordata"), Pattern(560));
  EXPECT_EQ(Zudrel({"in.rip", "out.bin", "*"}).out,
            Lines({"Cannot open <in.rip.sectorhead> sector head file!"}));
}

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(EncodeTest, AnOutputThatCannotBeWrittenEndsWithError) {
  UseLayout({});
  WriteTrio(SplitSectors(Pattern(2352 * 3), {}, 3));
  ASSERT_EQ(symlink("/dev/full", Path("out.bin").c_str()), 0);
  RunResult run = Zudrel({"in.rip", "out.bin", "*"});
  EXPECT_EQ(run.out, EncodeReport({}, "ERROR!", 3, 6144, 0, 840, 72));
}
#endif

}  // namespace
