// Decode as a user runs it: the files it writes and its report, byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "trio_model.h"

namespace {

std::string DecodeReport(const SectorLayout& layout, const std::string& end, int64_t sectors,
                         int64_t image, int64_t rip, int64_t tails, int64_t heads) {
  return Lines(
      {"Decode from BIN to RIP", SettingsLine(layout), end, "Sectors: " + std::to_string(sectors),
       "Input  BIN  size: " + std::to_string(image), "Output RIP  size: " + std::to_string(rip),
       "Sector data size: " + std::to_string(tails), "Sector head size: " + std::to_string(heads)});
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
  // The heads and tails are written beside the data: what reached them
  // before the failure is whole parts, the image's own.
  const int64_t heads = FileSize(Path("out.rip.sectorhead"));
  const int64_t tails = FileSize(Path("out.rip.sectordata"));
  EXPECT_EQ(run.out, DecodeReport({}, "ERROR!", 0, 2352 * 4, 0, tails, heads));
  EXPECT_EQ(heads % 24, 0);
  EXPECT_EQ(tails % 280, 0);
  const Trio parts = SplitSectors(Pattern(2352 * 4), {}, 4);
  EXPECT_EQ(ReadFile(Path("out.rip.sectorhead")), parts.heads.substr(0, heads));
  EXPECT_EQ(ReadFile(Path("out.rip.sectordata")), parts.tails.substr(0, tails));
}
#endif

// A file that is no raw image is split all the same, but standard error
// says what it looks like; the report stays as it is.
TEST_F(DecodeTest, WarnsOfACueSheetAPlainIsoAndACutLastSector) {
  UseLayout({});
  std::string cue =
      "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
  cue.resize(2352, ' ');
  WriteFile(Path("game.cue"), cue);
  RunResult sheet = Zudrel({"game.cue", "out.rip"});
  EXPECT_EQ(sheet.out, DecodeReport({}, "Done!", 1, 2352, 2048, 280, 24));
  EXPECT_EQ(
      sheet.err,
      "Warning: game.cue is a CUE sheet, not a raw image: split the BIN it names, game.bin\r\n");

  std::string iso(20 * 2352, '\0');
  iso.replace(16 * 2048, 6,
              "\x01"
              "CD001");
  WriteFile(Path("plain.iso"), iso);
  RunResult plain = Zudrel({"plain.iso", "out.rip"});
  EXPECT_EQ(plain.out, DecodeReport({}, "Done!", 20, 47040, 40960, 5600, 480));
  EXPECT_EQ(plain.err,
            "Warning: plain.iso is a plain ISO 9660 image (no sync pattern in sector 0, a volume "
            "descriptor in sector 16): it is user data already, no split needed\r\n");

  WriteFile(Path("cut.bin"), Pattern(23520 + 100));
  RunResult cut = Zudrel({"cut.bin", "out.rip"});
  EXPECT_EQ(cut.out.rfind("Decode from BIN to RIP\r\nSettings: 24/2048/280\r\nDone!\r\n", 0), 0u);
  EXPECT_EQ(cut.err,
            "Warning: the size of cut.bin, 23620 bytes, is not a multiple of the sector size 2352 "
            "(24/2048/280): its last sector is cut short\r\n");

  WriteFile(Path("raw.bin"), Pattern(23520));
  EXPECT_EQ(Zudrel({"raw.bin", "out.rip"}).err, "");
}

TEST_F(DecodeTest, EncodeWarnsOfCompanionsThatDoNotFitTheRip) {
  UseLayout({});
  WriteFile(Path("r.rip"), Pattern(4096));
  WriteFile(Path("r.rip.sectorhead"), Pattern(24));
  WriteFile(Path("r.rip.sectordata"), Pattern(560));
  RunResult run = Zudrel({"r.rip", "out.bin", "*"});
  EXPECT_EQ(run.out.rfind("Encode from RIP to BIN\r\n", 0), 0u);
  EXPECT_EQ(
      run.err,
      "Warning: the companions do not match the 2 sectors of r.rip: r.rip.sectorhead holds 24 "
      "bytes, not 48\r\n");
  WriteFile(Path("r.rip.sectorhead"), Pattern(48));
  EXPECT_EQ(Zudrel({"r.rip", "out.bin", "*"}).err, "");
}

}  // namespace
