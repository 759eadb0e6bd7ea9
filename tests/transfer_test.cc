// Get and Write as a user runs them: their lines and every byte of the six
// files involved.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/number.h"
#include "test_support.h"

namespace {

using std::to_string;

// Each test writes a RIP trio to disk and keeps the same bytes in strings, so an expected file is
// a substr or a replace on those strings. The `.sectordata` companion holds 280 bytes for each
// sector and `.sectorhead` holds 24, so sector n starts at n * 2048, n * 280 and n * 24 in the
// three files.
class TransferTest : public ScratchTest {
 protected:
  // A RIP of `sectors` sectors of the default layout, with its companions.
  void MakeRip(size_t sectors) {
    // This resets the options file as well, so a test that wants another layout has to call
    // UseLayout after MakeRip.
    UseLayout({});
    // The seeds 1 to 6 are spread over the six files, so bytes taken from the wrong file show up
    // as well as bytes from the wrong place.
    rip_ = Pattern(sectors * 2048, 1);
    tails_ = Pattern(sectors * 280, 2);
    heads_ = Pattern(sectors * 24, 3);
    WriteFile(Path("r.rip"), rip_);
    WriteFile(Path("r.rip.sectordata"), tails_);
    WriteFile(Path("r.rip.sectorhead"), heads_);
  }
  // The cut trio f.dat that Write reads.
  void MakeCut(size_t size, size_t span) {
    // `span` is not derived from `size`. For companions that fit the data the caller passes the
    // sector count rounded up: 5000 bytes touch 3 sectors, which gives 840 tail bytes and 72 head
    // bytes.
    cut_ = Pattern(size, 4);
    cut_tails_ = Pattern(span * 280, 5);
    cut_heads_ = Pattern(span * 24, 6);
    WriteFile(Path("f.dat"), cut_);
    WriteFile(Path("f.dat.sectordata"), cut_tails_);
    WriteFile(Path("f.dat.sectorhead"), cut_heads_);
  }
  // Compares with the strings of the latest MakeRip, so it holds only for runs that must leave the
  // RIP trio alone. Tests of a successful Write edit copies of the strings instead.
  void ExpectRipUnchanged() {
    EXPECT_EQ(ReadFile(Path("r.rip")), rip_);
    EXPECT_EQ(ReadFile(Path("r.rip.sectordata")), tails_);
    EXPECT_EQ(ReadFile(Path("r.rip.sectorhead")), heads_);
  }

  std::string rip_, tails_, heads_, cut_, cut_tails_, cut_heads_;
};

// The program prints these two lines after the argument checks and before the range test. A bad
// number is therefore reported without them, and an LBA that is too big comes after them.
const std::string GetHeader = Lines({"Get from RIP to file", "Settings: 24/2048/280"});
const std::string WriteHeader = Lines({"Write from file to RIP", "Settings: 24/2048/280"});

// 5000 bytes are 2 whole sectors and a rest, so 3 sectors are touched and a full cut would need
// 6144 bytes. The data file still gets exactly 5000 bytes, while the companions get whole slices:
// 3 * 280 = 840 from 100 * 280, and 3 * 24 = 72 from 100 * 24.
TEST_F(TransferTest, GetCutsTheFileAndItsSlices) {
  MakeRip(1000);
  RunResult run = Zudrel({"r.rip", "100", "5000", "o.dat"});
  // The "Wrong file size!" line is a notice and not a failure: the run goes on to "Done!" and
  // exits with 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            GetHeader + Lines({"Wrong file size! Frames < 2; need: 6144 bytes.",
                               "Output file size: 5000", "Sector/Offset: 100/204800",
                               "Sector data size: 840", "Length/Offset: 840/28000",
                               "Sector head size: 72", "Length/Offset: 72/2400", "Done!"}));
  EXPECT_EQ(ReadFile(Path("o.dat")), rip_.substr(204800, 5000));
  EXPECT_EQ(ReadFile(Path("o.dat.sectordata")), tails_.substr(28000, 840));
  EXPECT_EQ(ReadFile(Path("o.dat.sectorhead")), heads_.substr(2400, 72));
  ExpectRipUnchanged();
}

// Get's runs that are decided by the LBA and the size.
struct GetCase {
  const char* name;
  // Kept as argument text, so that rows can hold hex forms and minus signs.
  std::string lba, size;
  std::string lines;           // after the two header lines
  int64_t data_at, data_size;  // what o.dat holds (offset in the RIP, bytes)
  int64_t span;                // sectors whose slices o.dat's companions hold; -1: refused
};

class GetTableTest : public TransferTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetTableTest, LinesAndFiles) {
  const GetCase& c = GetParam();
  MakeRip(1000);
  // The old content makes both outcomes visible: a refused run must not truncate the file, and an
  // accepted one must replace it even when the new content is empty.
  WriteFile(Path("o.dat"), "old");
  RunResult run = Zudrel({"r.rip", c.lba, c.size, "o.dat"});
  EXPECT_EQ(run.out, GetHeader + c.lines);
  // A refused run keeps what the cut file held.
  EXPECT_EQ(ReadFile(Path("o.dat")), c.span < 0 ? "old" : rip_.substr(c.data_at, c.data_size));
  if (c.span < 0) {
    EXPECT_FALSE(PathExists(Path("o.dat.sectordata")));
    EXPECT_FALSE(PathExists(Path("o.dat.sectorhead")));
  } else {
    // The row's text goes through the program's own parser, so "$64" gives 100 here too. A
    // negative LBA counts as its absolute value, and widening to 64 bits first keeps llabs defined
    // for the smallest int32.
    int32_t number = 0;
    ASSERT_TRUE(ParseInt32(c.lba, &number));
    const int64_t lba = std::llabs(static_cast<int64_t>(number));
    // For the empty cut at LBA 1000 the position equals the string's size, which substr accepts
    // and answers with an empty string. A position beyond that would throw, but LBA 1001 is a
    // refused row and does not come here.
    EXPECT_EQ(ReadFile(Path("o.dat.sectordata")), tails_.substr(lba * 280, c.span * 280));
    EXPECT_EQ(ReadFile(Path("o.dat.sectorhead")), heads_.substr(lba * 24, c.span * 24));
  }
  ExpectRipUnchanged();
}

// The size lines show what was written, so they stop at 0, while the length lines keep the signed
// product. A span of -1 at LBA 5 gives size 0 with "-280/1400", then size 0 with "-24/120".
std::string SliceLines(int64_t lba, int64_t span) {
  const int64_t tail = span > 0 ? span * 280 : 0, head = span > 0 ? span * 24 : 0;
  return Lines({"Sector data size: " + to_string(tail),
                "Length/Offset: " + to_string(span * 280) + "/" + to_string(lba * 280),
                "Sector head size: " + to_string(head),
                "Length/Offset: " + to_string(span * 24) + "/" + to_string(lba * 24), "Done!"});
}

// `size` is the byte count the program reports as written, so the rows with a negative size pass 0
// here and not their argument.
std::string DataLines(const char* label, int64_t size, int64_t lba) {
  return Lines(
      {label + to_string(size), "Sector/Offset: " + to_string(lba) + "/" + to_string(lba * 2048)});
}

const char* Out = "Output file size: ";

// The RIP has 1000 * 2048 = 2048000 bytes. LBA 999 with 2048 bytes ends exactly there and passes;
// one byte more is refused. An empty cut may start at the end (1000) but not past it (1001).
// Negative sizes divide toward zero: -1 gives 0 frames with a rest, hence the notice, and -2048
// gives exactly -1 frames, hence "Frames OK: -1". Both leave empty files, so their `span` field is
// 0 even where the printed lengths are negative.
INSTANTIATE_TEST_SUITE_P(
    Table, GetTableTest,
    ::testing::Values(
        GetCase{"EndsAtTheRipsEnd", "999", "2048",
                Lines({"Frames OK: 1"}) + DataLines(Out, 2048, 999) + SliceLines(999, 1),
                999 * 2048, 2048, 1},
        GetCase{"OneByteTooMany", "999", "2049", Lines({"Start LBA <999> is too big!"}), 0, 0, -1},
        GetCase{"EmptyAtTheEnd", "1000", "0",
                Lines({"Frames OK: 0"}) + DataLines(Out, 0, 1000) + SliceLines(1000, 0), 0, 0, 0},
        GetCase{"EmptyPastTheEnd", "1001", "0", Lines({"Start LBA <1001> is too big!"}), 0, 0, -1},
        GetCase{"NegativeLba", "-100", "4096",
                Lines({"Frames OK: 2"}) + DataLines(Out, 4096, 100) + SliceLines(100, 2),
                100 * 2048, 4096, 2},
        GetCase{"HexNumbers", "$64", "0x1000",
                Lines({"Frames OK: 2"}) + DataLines(Out, 4096, 100) + SliceLines(100, 2),
                100 * 2048, 4096, 2},
        GetCase{"LessThanASector", "0", "100",
                Lines({"Wrong file size! Frames < 0; need: 2048 bytes."}) + DataLines(Out, 100, 0) +
                    SliceLines(0, 1),
                0, 100, 1},
        GetCase{"SizeMinusOne", "5", "-1",
                Lines({"Wrong file size! Frames < 0; need: 2048 bytes."}) + DataLines(Out, 0, 5) +
                    SliceLines(5, 0),
                0, 0, 0},
        GetCase{"SizeMinusOneSector", "5", "-2048",
                Lines({"Frames OK: -1"}) + DataLines(Out, 0, 5) + SliceLines(5, -1), 0, 0, 0}),
    [](const auto& row) { return row.param.name; });

TEST_F(TransferTest, GetWithAnEmptyTailOrHeadPart) {
  MakeRip(20);
  // 3000 bytes from LBA 3 touch 2 sectors. A part of size 0 prints 0/0, while a head of -24 prints
  // its signed products, 2 * -24 = -48 and 3 * -24 = -72, and writes nothing. The second round
  // reuses o.dat, so the 48 head bytes left by the first round must be gone.
  for (const SectorLayout& layout : {SectorLayout{24, 2048, 0}, SectorLayout{-24, 2048, 280}}) {
    UseLayout(layout);
    RunResult run = Zudrel({"r.rip", "3", "3000", "o.dat"});
    const bool no_tail = layout.TailSize == 0;
    EXPECT_EQ(run.out,
              Lines({"Get from RIP to file", SettingsLine(layout),
                     "Wrong file size! Frames < 1; need: 4096 bytes.", "Output file size: 3000",
                     "Sector/Offset: 3/6144", "Sector data size: " + to_string(no_tail ? 0 : 560),
                     no_tail ? "Length/Offset: 0/0" : "Length/Offset: 560/840",
                     "Sector head size: " + to_string(no_tail ? 48 : 0),
                     no_tail ? "Length/Offset: 48/72" : "Length/Offset: -48/-72", "Done!"}));
    EXPECT_EQ(ReadFile(Path("o.dat.sectordata")), no_tail ? "" : tails_.substr(840, 560));
    EXPECT_EQ(ReadFile(Path("o.dat.sectorhead")), no_tail ? heads_.substr(72, 48) : "");
  }
}

// Get works in the order data, tails, heads, and a failure keeps what the earlier steps made. The
// cases follow that order because they share o.dat: the checks that no head file exists hold only
// while no run has reached the head step.
TEST_F(TransferTest, GetFailuresLeaveTheFilesTheirStepReached) {
  MakeRip(1000);
  const std::string first_lines = GetHeader +
                                  Lines({"Wrong file size! Frames < 2; need: 6144 bytes."}) +
                                  DataLines(Out, 5000, 100);
  // The tail companion missing: o.dat is complete, its tail file empty.
  RemoveFile(Path("r.rip.sectordata"));
  EXPECT_EQ(Zudrel({"r.rip", "100", "5000", "o.dat"}).out,
            first_lines + Lines({"Cannot open <r.rip.sectordata> sector data file!"}));
  EXPECT_EQ(ReadFile(Path("o.dat")), rip_.substr(204800, 5000));
  EXPECT_EQ(ReadFile(Path("o.dat.sectordata")), "");
  EXPECT_FALSE(PathExists(Path("o.dat.sectorhead")));
  // Too short for the slice: "ERROR!" and nothing of the short chunk.
  WriteFile(Path("r.rip.sectordata"), tails_.substr(0, 28000));
  // The companion now ends at 28000, exactly where the slice for LBA 100 begins, so none of the
  // 840 bytes can be read.
  EXPECT_EQ(Zudrel({"r.rip", "100", "5000", "o.dat"}).out, first_lines + Lines({"ERROR!"}));
  EXPECT_EQ(ReadFile(Path("o.dat.sectordata")), "");
  EXPECT_FALSE(PathExists(Path("o.dat.sectorhead")));
  // The head companion missing.
  WriteFile(Path("r.rip.sectordata"), tails_);
  RemoveFile(Path("r.rip.sectorhead"));
  EXPECT_EQ(Zudrel({"r.rip", "100", "5000", "o.dat"}).out,
            first_lines + Lines({"Sector data size: 840", "Length/Offset: 840/28000",
                                 "Cannot open <r.rip.sectorhead> sector head file!"}));
  EXPECT_EQ(ReadFile(Path("o.dat.sectordata")), tails_.substr(28000, 840));
  // Empty rather than absent: the run created its head output before it failed on the missing
  // source.
  EXPECT_EQ(ReadFile(Path("o.dat.sectorhead")), "");
}

TEST_F(TransferTest, GetArgumentErrorsComeInTheirOrder) {
  // The comma operator writes the options file before the run starts. No RIP exists yet, and that
  // is reported ahead of the two bad numbers in the same command.
  EXPECT_EQ((UseLayout({}), Zudrel({"r.rip", "abc", "xyz", "o.dat"}).out),
            Lines({"File <r.rip> not found!"}));
  MakeRip(10);
  EXPECT_EQ(Zudrel({"r.rip", "abc", "xyz", "o.dat"}).out, Lines({"Wring number: <abc> (LBA)"}));
  // Blanks around a number are not trimmed; they make it invalid and show up in the message.
  EXPECT_EQ(Zudrel({"r.rip", "1", " 2 ", "o.dat"}).out, Lines({"Wring number: < 2 > (filesize)"}));
  // The RIP itself is refused as the output, and the next run shows that another spelling of its
  // path does not get round this.
  EXPECT_EQ(Zudrel({"r.rip", "1", "2", "r.rip"}).out,
            Lines({"Cannot create <r.rip> output file!"}));
  // The create comes before the range test.
  EXPECT_EQ(Zudrel({"r.rip", "5000", "2", "./r.rip"}).out,
            Lines({"Cannot create <./r.rip> output file!"}));
  // The runs that named o.dat ended at a bad number, before any output was created.
  EXPECT_FALSE(PathExists(Path("o.dat")));
  ExpectRipUnchanged();
}

TEST_F(TransferTest, WriteReplacesTheFileAndItsSlicesInPlace) {
  MakeRip(100);
  MakeCut(5000, 3);
  RunResult run = Zudrel({"r.rip", "10", "5000", "f.dat", "*"});
  EXPECT_EQ(run.status, 0);
  // Unlike in Get, the two size lines give the whole size of the RIP's companions, 100 * 280 and
  // 100 * 24, and not the size of the slice.
  EXPECT_EQ(run.out,
            WriteHeader + Lines({"Input file size: 5000", "Sector/Offset: 10/20480",
                                 "Sector data size: 28000", "Length/Offset: 840/2800",
                                 "Sector head size: 2400", "Length/Offset: 72/240", "Done!"}));
  std::string rip = rip_, tails = tails_, heads = heads_;
  rip.replace(20480, 5000, cut_);  // bytes 25480 to 26623 stay
  // The data ends inside the third sector, but the companions are replaced for all three sectors
  // in full.
  tails.replace(2800, 840, cut_tails_);
  heads.replace(240, 72, cut_heads_);
  EXPECT_EQ(ReadFile(Path("r.rip")), rip);
  EXPECT_EQ(ReadFile(Path("r.rip.sectordata")), tails);
  EXPECT_EQ(ReadFile(Path("r.rip.sectorhead")), heads);
}

// Write's runs that end before anything is written.
struct RefusedWrite {
  const char* name;
  std::string lba, size;
  // Separate from the `size` argument, so that a row can make the two disagree.
  size_t file_size;
  std::string lines;
};

class WriteRefusedTest : public TransferTest, public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(WriteRefusedTest, NothingIsWritten) {
  const RefusedWrite& c = GetParam();
  MakeRip(100);
  MakeCut(c.file_size, 3);
  EXPECT_EQ(Zudrel({"r.rip", c.lba, c.size, "f.dat", "*"}).out, c.lines);
  ExpectRipUnchanged();
}

// The RIP ends at 204800. 98 * 2048 + 4097 = 204801 is one byte too far, and LBA -99 is tested as
// 99. The size has to equal the file's real size and, unlike the LBA, does not lose its sign, so
// -5000 does not match 5000. When both numbers are bad the LBA is reported, without the header
// lines.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteRefusedTest,
    ::testing::Values(
        RefusedWrite{"PastTheEnd", "98", "4097", 4097,
                     WriteHeader + Lines({"Start LBA <98> is too big!"})},
        RefusedWrite{"NegativeLbaPastTheEnd", "-99", "4096", 4096,
                     WriteHeader + Lines({"Start LBA <99> is too big!"})},
        RefusedWrite{"SizeDiffers", "10", "5001", 5000,
                     WriteHeader + Lines({"Real file size <5000> is not equal to <5001> !"})},
        RefusedWrite{"NegativeSize", "10", "-5000", 5000,
                     WriteHeader + Lines({"Real file size <5000> is not equal to <-5000> !"})},
        RefusedWrite{"BadLba", "abc", "xyz", 5000, Lines({"Wring number: <abc> (LBA)"})},
        RefusedWrite{"BadSize", "1", "5000.0", 5000, Lines({"Wring number: <5000.0> (filesize)"})}),
    [](const auto& row) { return row.param.name; });

TEST_F(TransferTest, WriteAtTheRipsEndAndWithAnEmptyFile) {
  MakeRip(100);
  MakeCut(4096, 2);
  // LBA -98 means 98, and 200704 + 4096 = 204800 is exactly the RIP's end, the last position that
  // is accepted.
  EXPECT_EQ(Zudrel({"r.rip", "-98", "4096", "f.dat", "*"}).out,
            WriteHeader + Lines({"Input file size: 4096", "Sector/Offset: 98/200704",
                                 "Sector data size: 28000", "Length/Offset: 560/27440",
                                 "Sector head size: 2400", "Length/Offset: 48/2352", "Done!"}));
  EXPECT_EQ(ReadFile(Path("r.rip")).substr(200704), cut_);

  // The first run changed the trio, so it is written afresh for the comparison at the end.
  MakeRip(100);
  MakeCut(0, 0);
  EXPECT_EQ(Zudrel({"r.rip", "10", "0", "f.dat", "*"}).out,
            WriteHeader + Lines({"Input file size: 0", "Sector/Offset: 10/20480",
                                 "Sector data size: 28000", "Length/Offset: 0/2800",
                                 "Sector head size: 2400", "Length/Offset: 0/240", "Done!"}));
  ExpectRipUnchanged();
}

// Write also goes data, tails, heads, and nothing is rolled back: each failure leaves the earlier
// steps in the RIP. `data_lines` is the output that all three runs share, since each gets past the
// data step.
TEST_F(TransferTest, WriteFailuresLeaveWhatTheirStepWrote) {
  MakeRip(100);
  const std::string data_lines =
      WriteHeader + Lines({"Input file size: 5000", "Sector/Offset: 10/20480"});
  std::string replaced = rip_;
  // A tail companion one byte short: the data is replaced, the slices not.
  MakeCut(5000, 3);
  replaced.replace(20480, 5000, cut_);
  // 839 of the 840 bytes are there, and the short slice is refused as a whole instead of being
  // written in part.
  WriteFile(Path("f.dat.sectordata"), cut_tails_.substr(0, 839));
  EXPECT_EQ(Zudrel({"r.rip", "10", "5000", "f.dat", "*"}).out, data_lines + Lines({"ERROR!"}));
  EXPECT_EQ(ReadFile(Path("r.rip")), replaced);
  EXPECT_EQ(ReadFile(Path("r.rip.sectordata")), tails_);
  EXPECT_EQ(ReadFile(Path("r.rip.sectorhead")), heads_);
  // The RIP's head companion missing.
  WriteFile(Path("f.dat.sectordata"), cut_tails_);
  RemoveFile(Path("r.rip.sectorhead"));
  EXPECT_EQ(Zudrel({"r.rip", "10", "5000", "f.dat", "*"}).out,
            data_lines + Lines({"Sector data size: 28000", "Length/Offset: 840/2800",
                                "Cannot create <r.rip.sectorhead> sector head file!"}));
  // Despite the wording of the message, a missing head companion of the RIP is not created.
  EXPECT_FALSE(PathExists(Path("r.rip.sectorhead")));
  // The cut file's head companion missing.
  WriteFile(Path("r.rip.sectorhead"), heads_);
  RemoveFile(Path("f.dat.sectorhead"));
  EXPECT_EQ(Zudrel({"r.rip", "10", "5000", "f.dat", "*"}).out,
            data_lines + Lines({"Sector data size: 28000", "Length/Offset: 840/2800",
                                "Cannot open <f.dat.sectorhead> sector head file!"}));
  EXPECT_EQ(ReadFile(Path("r.rip.sectorhead")), heads_);
}

// (A data file that is the RIP itself is in the NamedTwiceTest table.)
TEST_F(TransferTest, WriteNeedsAnExistingDataFile) {
  // There is no MakeCut here, so the data file is missing; that is reported before the header
  // lines.
  MakeRip(100);
  EXPECT_EQ(Zudrel({"r.rip", "1", "2", "none.dat", "*"}).out,
            Lines({"File <none.dat> not found!"}));
  ExpectRipUnchanged();
}

TEST_F(TransferTest, WriteWithAnEmptyTailPartLeavesTheTailsAlone) {
  MakeRip(100);
  MakeCut(5000, 3);
  // Set after MakeRip, which would put the default layout back. The tails file still has its 28000
  // bytes, so that size is printed although the slice is 0/0.
  UseLayout({24, 2048, 0});
  RunResult run = Zudrel({"r.rip", "10", "5000", "f.dat", "*"});
  EXPECT_EQ(run.out,
            Lines({"Write from file to RIP", "Settings: 24/2048/0", "Input file size: 5000",
                   "Sector/Offset: 10/20480", "Sector data size: 28000", "Length/Offset: 0/0",
                   "Sector head size: 2400", "Length/Offset: 72/240", "Done!"}));
  EXPECT_EQ(ReadFile(Path("r.rip.sectordata")), tails_);
  std::string heads = heads_;
  heads.replace(240, 72, cut_heads_);
  EXPECT_EQ(ReadFile(Path("r.rip.sectorhead")), heads);
}

// The slice belongs at 10 * 280 = 2800 but the companion stops at 2000. The gap of 800 bytes is
// filled with zeros and the 840 slice bytes follow, which gives 3640. The tails of later sectors
// are not restored.
TEST_F(TransferTest, WriteGrowsAShortCompanionWithZeros) {
  MakeRip(100);
  MakeCut(5000, 3);
  WriteFile(Path("r.rip.sectordata"), tails_.substr(0, 2000));
  RunResult run = Zudrel({"r.rip", "10", "5000", "f.dat", "*"});
  EXPECT_EQ(run.out,
            WriteHeader + Lines({"Input file size: 5000", "Sector/Offset: 10/20480",
                                 "Sector data size: 3640", "Length/Offset: 840/2800",
                                 "Sector head size: 2400", "Length/Offset: 72/240", "Done!"}));
  EXPECT_EQ(ReadFile(Path("r.rip.sectordata")),
            tails_.substr(0, 2000) + std::string(800, '\0') + cut_tails_);
}

TEST_F(TransferTest, GetEditWriteChangesOnlyTheEditedBytes) {
  MakeRip(50);
  ASSERT_EQ(Zudrel({"r.rip", "7", "6000", "cut.dat"}).status, 0);
  std::string edited = ReadFile(Path("cut.dat"));
  // Both edits keep the length, 5 bytes for 5 and 10 for 10, because Write refuses a file whose
  // size differs from the argument.
  edited.replace(0, 5, "EDIT!");
  edited.replace(5990, 10, "END OF IT.");
  WriteFile(Path("cut.dat"), edited);
  RunResult run = Zudrel({"r.rip", "7", "6000", "cut.dat", "*"});
  // "Done!" with CR LF is 7 bytes. Output shorter than that makes substr throw, which fails the
  // test too.
  EXPECT_EQ(run.out.substr(run.out.size() - 7), "Done!\r\n");
  std::string rip = rip_;
  rip.replace(7 * 2048, 6000, edited);
  EXPECT_EQ(ReadFile(Path("r.rip")), rip);
  // Write put back the slices that Get had cut, so the companions end up with the bytes they had
  // before.
  EXPECT_EQ(ReadFile(Path("r.rip.sectordata")), tails_);
  EXPECT_EQ(ReadFile(Path("r.rip.sectorhead")), heads_);
}

#ifndef _WIN32  // POSIX devices, links or limits
// Positions past 4 GiB, on sparse files that cost no disk.
TEST_F(TransferTest, PositionsBeyondFourGigabytesAreTrue) {
  UseLayout({});
  // 2^32 / 2048 + 5 = 2097157, so the data starts at 2^32 + 10240. An offset cut to 32 bits would
  // be 10240, which lies in the hole and reads as zeros, so it could not match the pattern.
  const int64_t lba = (int64_t{1} << 32) / 2048 + 5;  // data offset past 2^32
  const int64_t offset = lba * 2048;
  const std::string data = Pattern(3000, 7), tail = Pattern(560, 8), head = Pattern(48, 9);
  // ftruncate sets the full length first and leaves a hole; pwrite then fills just the part under
  // test. `size` reaches past that part, so the range test passes.
  auto place = [&](const std::string& name, int64_t at, const std::string& bytes, int64_t size) {
    int fd = open(Path(name).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  place("r.rip", offset, data, offset + 1000000);
  place("r.rip.sectordata", lba * 280, tail, lba * 280 + 10000);
  place("r.rip.sectorhead", lba * 24, head, lba * 24 + 1000);
  RunResult get = Zudrel({"r.rip", to_string(lba), "3000", "cut.dat"});
  EXPECT_EQ(get.out, GetHeader + Lines({"Wrong file size! Frames < 1; need: 4096 bytes."}) +
                         DataLines(Out, 3000, lba) + SliceLines(lba, 2));
  EXPECT_EQ(ReadFile(Path("cut.dat")), data);
  EXPECT_EQ(ReadFile(Path("cut.dat.sectordata")), tail);
  EXPECT_EQ(ReadFile(Path("cut.dat.sectorhead")), head);

  // Only the data is replaced, at the same size of 3000. The companions that Get made stay and are
  // what Write reads.
  WriteFile(Path("cut.dat"), Pattern(3000, 10));
  RunResult write = Zudrel({"r.rip", to_string(-lba), "3000", "cut.dat", "*"});
  EXPECT_EQ(write.out.substr(write.out.size() - 7), "Done!\r\n");
  int fd = open(Path("r.rip").c_str(), O_RDONLY);
  std::string back(3000, '\0');
  // Reads back only the 3000 bytes at the offset, since loading the whole RIP would take more than
  // 4 GiB of memory.
  ASSERT_EQ(pread(fd, back.data(), 3000, offset), 3000);
  close(fd);
  EXPECT_EQ(back, Pattern(3000, 10));
  // The write happens inside the file: the size set by `place` must neither shrink nor grow.
  EXPECT_EQ(FileSize(Path("r.rip")), offset + 1000000);
}
#endif

}  // namespace
