// zudrel-edc as a user runs it: its lines, its exit status, and the bytes of
// the image afterwards.
#include <sys/stat.h>

#include "test_support.h"

namespace {

class EdcToolTest : public ScratchTest {
 protected:
  std::string Vector(const std::string& name) const { return Fixture("edc/" + name); }
  // Copies a reference image into the scratch directory, writable.
  std::string Copy(const std::string& name) const {
    WriteFile(Path(name), Vector(name));
    // The bare name is enough for the tool, which is run in the scratch directory; it also keeps
    // directories out of the messages the tests compare.
    return name;
  }
  RunResult Edc(const std::vector<std::string>& args) const {
    return RunIn(ZUDREL_EDC_EXE, dir_, args);
  }
};

// Sorted by LBA. The address equals the LBA plus 150 frames, 75 to the second: 31 + 150 = 181 is
// two seconds and 31 frames, 00:02:31. Form 2 has no ECC, so only its EDC can fail.
const std::string MixedBadReport =
    "LBA 2 (00:02:02) Mode 1: EDC P Q failed\n"
    "LBA 5 (00:02:05) Mode 1: EDC P Q failed\n"
    "LBA 8 (00:02:08) Mode 1: EDC P Q failed\n"
    "LBA 13 (00:02:13) Mode 2 Form 1: EDC P Q failed\n"
    "LBA 17 (00:02:17) Mode 2 Form 2: EDC failed\n"
    "LBA 19 (00:02:19) Mode 2 Form 1: EDC P Q failed\n"
    "LBA 23 (00:02:23) Mode 2 Form 2: EDC failed\n"
    "LBA 27 (00:02:27) Mode 2 Form 1: EDC P Q failed\n"
    "LBA 31 (00:02:31) Mode 2 Form 2: EDC failed\n";
// Counts the sectors by kind, good and bad alike: 10 + 12 + 8 + 6 = 36. It is therefore the same
// before and after a repair.
const std::string MixedSummary =
    "Sectors: 36 (Mode 0: 0, Mode 1: 10, Mode 2 Form 1: 12, Mode 2 Form 2: 8, no sync: 6, "
    "unknown mode: 0)\n";

TEST_F(EdcToolTest, GoodImagesCheckClean) {
  for (const char* name :
       {"mode1-good.bin", "mode2form1-good.bin", "mode2form2-good.bin", "mixed-fixed.bin"}) {
    RunResult run = Edc({"check", Copy(name)});
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_NE(run.out.find("\nBad: 0\n"), std::string::npos) << run.out;
  }
}

TEST_F(EdcToolTest, StaleSectorsAreReportedExactly) {
  // A copy: the programs hold what they read without sharing on Windows, and
  // other tests read the fixtures at the same time.
  Copy("mixed-bad.bin");
  RunResult run = Edc({"check", "mixed-bad.bin"});
  // Status 1 says that bad sectors were found; bad input and wrong usage give 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, MixedBadReport + MixedSummary + "Bad: 9\n");
  // The second number is a count, not an end: 3 and 15 mean sectors 3 to 17. That leaves out LBA
  // 2, takes in LBA 17 as the last, and gives 7 Mode 1 (3 to 9), 2 without sync (10, 11), 4 Form 1
  // (12 to 15) and 2 Form 2 (16, 17).
  RunResult range = Edc({"check", "mixed-bad.bin", "3", "15"});
  EXPECT_EQ(range.out,
            "LBA 5 (00:02:05) Mode 1: EDC P Q failed\n"
            "LBA 8 (00:02:08) Mode 1: EDC P Q failed\n"
            "LBA 13 (00:02:13) Mode 2 Form 1: EDC P Q failed\n"
            "LBA 17 (00:02:17) Mode 2 Form 2: EDC failed\n"
            "Sectors: 15 (Mode 0: 0, Mode 1: 7, Mode 2 Form 1: 4, Mode 2 Form 2: 2, no sync: 2, "
            "unknown mode: 0)\nBad: 4\n");
}

TEST_F(EdcToolTest, FixGivesTheRepairedImageByteForByte) {
  RunResult run = Edc({"fix", Copy("mixed-bad.bin")});
  // Bad sectors that were all repaired count as success, so the status is 0 where check gives 1.
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("LBA 27 (00:02:27) Mode 2 Form 1: EDC P Q failed, repaired\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("\nRepaired: 9\n"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile(Path("mixed-bad.bin")), Vector("mixed-fixed.bin"));
  EXPECT_EQ(Edc({"check", "mixed-bad.bin"}).status, 0);
}

TEST_F(EdcToolTest, FixOfARangeRepairsOnlyThatRange) {
  // Sectors 0 to 5: LBA 2 and 5 are repaired, while LBA 8 and the later stale ones lie past the
  // cut at byte 6 * 2352 = 14112.
  Edc({"fix", Copy("mixed-bad.bin"), "0", "6"});
  const std::string fixed = ReadFile(Path("mixed-bad.bin"));
  const std::string bad = Vector("mixed-bad.bin"), good = Vector("mixed-fixed.bin");
  EXPECT_EQ(fixed.substr(0, 6 * 2352), good.substr(0, 6 * 2352));
  EXPECT_EQ(fixed.substr(6 * 2352), bad.substr(6 * 2352));
}

TEST_F(EdcToolTest, FixOfAGoodImageChangesNothing) {
  for (const char* name : {"mode1-good.bin", "mode2form1-good.bin", "mode2form2-good.bin"}) {
    RunResult run = Edc({"fix", Copy(name)});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\nRepaired: 0\n"), std::string::npos);
    EXPECT_EQ(ReadFile(Path(name)), Vector(name));
  }
}

TEST_F(EdcToolTest, AnUnusableHeaderIsReportedAndLeftAlone) {
  std::string image = Vector("mode1-good.bin");
  image[2 * 2352 + 15] = 9;    // mode byte
  image[3 * 2352 + 100] ^= 1;  // a stale sector beside it
  WriteFile(Path("img.bin"), image);
  RunResult check = Edc({"check", "img.bin"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("LBA 2 (00:02:02) unknown mode: unusable header\n"), std::string::npos);
  RunResult fix = Edc({"fix", "img.bin"});
  // The stale sector is repaired, but one bad sector is left that fix cannot mend, so the run
  // still ends in 1.
  EXPECT_EQ(fix.status, 1);
  EXPECT_NE(fix.out.find("LBA 2 (00:02:02) unknown mode: unusable header, left alone\n"),
            std::string::npos);
  const std::string after = ReadFile(Path("img.bin"));
  EXPECT_EQ(after.substr(0, 3 * 2352), image.substr(0, 3 * 2352));
  EXPECT_NE(after.substr(3 * 2352, 2352), image.substr(3 * 2352, 2352));
  EXPECT_EQ(after.substr(4 * 2352), image.substr(4 * 2352));
}

struct BadInput {
  const char* name;
  // Without the command; the test puts check and then fix in front.
  std::vector<std::string> args;
  std::string error;
};

class EdcBadInputTest : public EdcToolTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(EdcBadInputTest, OneLineExitTwoNothingChanged) {
  Copy("mixed-bad.bin");
  WriteFile(Path("odd.bin"), std::string(2353, 'x'));
  WriteFile(Path("empty.bin"), "");
  ASSERT_TRUE(MakeDirectory(Path("dir")));
  // Both commands have to refuse the input before they print or write anything: the output is
  // empty, and the images are compared after both runs.
  for (const char* command : {"check", "fix"}) {
    std::vector<std::string> args = GetParam().args;
    args.insert(args.begin(), command);
    RunResult run = Edc(args);
    EXPECT_EQ(run.status, 2) << command;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zudrel-edc: " + GetParam().error + "\n") << command;
  }
  EXPECT_EQ(ReadFile(Path("mixed-bad.bin")), Vector("mixed-bad.bin"));
  EXPECT_EQ(ReadFile(Path("odd.bin")), std::string(2353, 'x'));
}

// The last sector of a range is FIRST + COUNT - 1: 30 and 7 end at 36, one past the last sector,
// 35. The two largest numbers give 2 * 9223372036854775807 - 1 = 18446744073709551613, which fits
// in 64 bits only without a sign, so a signed sum would overflow. An empty image passes the test
// for whole sectors, as 0 is a multiple of 2352, and is refused for its range. -1 is taken as a
// sector number, not as an option.
INSTANTIATE_TEST_SUITE_P(
    Table, EdcBadInputTest,
    ::testing::Values(
        BadInput{"Missing",
                 {"none.bin"},
                 "cannot open image: Cannot open none.bin: " + NoSuchFileText()},
        BadInput{"Directory", {"dir"}, "cannot open image: dir is a directory"},
        BadInput{"NotWholeSectors", {"odd.bin"}, "odd.bin: size 2353 is not a multiple of 2352"},
        BadInput{"FirstOutside",
                 {"mixed-bad.bin", "37"},
                 "sector 37 is outside the image, which has 36 sectors (0 to 35)"},
        BadInput{"CountOutside",
                 {"mixed-bad.bin", "30", "7"},
                 "sectors 30 to 36 are outside the image, which has 36 sectors (0 to 35)"},
        BadInput{"OneSectorOutside",
                 {"mixed-bad.bin", "36", "1"},
                 "sector 36 is outside the image, which has 36 sectors (0 to 35)"},
        BadInput{"EmptyImage",
                 {"empty.bin", "0", "1"},
                 "sector 0 is outside the image, which has no sectors"},
        BadInput{"TrustWithoutOriginal",
                 {"mixed-bad.bin", "--trust-headers"},
                 "--trust-headers needs --changed-from ORIGINAL"},
        BadInput{"BadFirst", {"mixed-bad.bin", "x"}, "bad sector number: x"},
        BadInput{"NegativeFirst", {"mixed-bad.bin", "-1"}, "bad sector number: -1"},
        BadInput{"BadCount", {"mixed-bad.bin", "1", "2.5"}, "bad sector count: 2.5"},
        BadInput{"LargestCount",
                 {"mixed-bad.bin", "1", "9223372036854775807"},
                 "sectors 1 to 9223372036854775807 are outside the image, which has 36 sectors (0 "
                 "to 35)"},
        BadInput{"LargestBoth",
                 {"mixed-bad.bin", "9223372036854775807", "9223372036854775807"},
                 "sectors 9223372036854775807 to 18446744073709551613 are outside the image, which "
                 "has 36 sectors (0 to 35)"}),
    [](const auto& row) { return row.param.name; });

TEST_F(EdcToolTest, UsageAndVersion) {
  RunResult none = Edc({});
  EXPECT_EQ(none.status, 2);
  // With position 0, rfind can match only at the very start, so this is a test for a prefix.
  EXPECT_EQ(none.err.rfind("Usage: zudrel-edc check IMAGE [FIRST [COUNT]]\n", 0), 0u);
  RunResult help = Edc({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, none.err);
  RunResult version = Edc({"--version"});
  EXPECT_EQ(version.status, 0);
  // Which path is named depends on the machine, so just the text before it is compared.
  EXPECT_EQ(version.out.rfind("zudrel-edc 1.0.0\nEDC/ECC path: ", 0), 0u) << version.out;
  RunResult unknown = Edc({"mend", "x.bin"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "zudrel-edc: usage: zudrel-edc check|fix IMAGE [FIRST [COUNT]] (see --help)\n");
}

// The whole workflow: split, cut a file out, edit it, write it back, merge;
// then only the sectors the edit touched fail, and fix makes them good.
TEST_F(EdcToolTest, EditedSectorsAreFoundAndRepaired) {
  UseLayout({});
  Copy("mode2form1-good.bin");
  // The ASSERT_ macros leave by a bare return, so the lambda must not return a value.
  auto zudrel = [&](const std::vector<std::string>& args) {
    RunResult run = Zudrel(args);
    ASSERT_EQ(run.status, 0);
    ASSERT_NE(run.out.find("Done!\r\n"), std::string::npos) << run.out;
  };
  zudrel({"mode2form1-good.bin", "disc.rip"});
  zudrel({"disc.rip", "5", "5000", "file.dat"});  // sectors 5, 6 and 7
  std::string file = ReadFile(Path("file.dat"));
  file[10] = static_cast<char>(file[10] ^ 0xFF);  // in sector 5
  // Sector 5 holds bytes 0 to 2047 of the file, sector 6 the next 2048, and sector 7 bytes 4096 to
  // 4999. Offset 4500 is therefore byte 404 of the data in sector 7, and sector 6 goes back
  // unchanged.
  file.replace(4500, 4, "EDIT");                  // in sector 7
  WriteFile(Path("file.dat"), file);
  // The edited file has to go back into the split form before the merge builds edited.bin from it;
  // the other way round the merge would give the old data.
  zudrel({"disc.rip", "5", "5000", "file.dat", "*"});
  zudrel({"disc.rip", "edited.bin", "*"});

  RunResult check = Edc({"check", "edited.bin"});
  EXPECT_EQ(check.status, 1);
  const std::string summary =
      "Sectors: 40 (Mode 0: 0, Mode 1: 0, Mode 2 Form 1: 40, Mode 2 Form 2: 0, no sync: 0, "
      "unknown mode: 0)\n";
  // The old EDC and ECC come through the merge, so the two edited sectors fail. Sector 6 was
  // written back with the same bytes and still passes.
  EXPECT_EQ(check.out,
            "LBA 5 (00:02:05) Mode 2 Form 1: EDC P Q failed\n"
            "LBA 7 (00:02:07) Mode 2 Form 1: EDC P Q failed\n" +
                summary + "Bad: 2\n");
  RunResult fix = Edc({"fix", "edited.bin"});
  EXPECT_EQ(fix.status, 0);
  EXPECT_NE(fix.out.find("\nRepaired: 2\n"), std::string::npos);
  RunResult again = Edc({"check", "edited.bin"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, summary + "Bad: 0\n");
  // The edit itself survives the repair.
  const std::string image = ReadFile(Path("edited.bin"));
  EXPECT_EQ(image.substr(7 * 2352 + 24 + (4500 - 4096), 4), "EDIT");
}

// A protected disc: one sector carries a deliberately wrong EDC.  After an
// edit elsewhere, fix --changed-from repairs the edited sector and leaves
// the deliberate one exactly as it was; a plain fix would "repair" both.
class ChangedFromTest : public EdcToolTest {
 protected:
  void SetUp() override {
    EdcToolTest::SetUp();
    original_ = Vector("mode2form1-good.bin");
    // Byte 2073 is in the Form 1 EDC field (2072 to 2075). XOR with a value other than 0 is sure
    // to change it, and since the ECC covers the EDC, P and Q no longer fit either.
    original_[12 * 2352 + 2073] = static_cast<char>(original_[12 * 2352 + 2073] ^ 0x5A);
    WriteFile(Path("original.bin"), original_);
    // Copied after the EDC was changed, so sector 12 is the same in both images and only sector 20
    // differs.
    edited_ = original_;
    edited_[20 * 2352 + 100] = static_cast<char>(edited_[20 * 2352 + 100] ^ 0xFF);  // user data
    WriteFile(Path("edited.bin"), edited_);
  }
  std::string original_, edited_;
};

const std::string Form1Summary =
    "Sectors: 40 (Mode 0: 0, Mode 1: 0, Mode 2 Form 1: 40, Mode 2 Form 2: 0, no sync: 0, "
    "unknown mode: 0)\n";

TEST_F(ChangedFromTest, OnlyTheEditedSectorIsCheckedAndRepaired) {
  RunResult check = Edc({"check", "edited.bin", "--changed-from", "original.bin"});
  EXPECT_EQ(check.status, 1);
  // The count of unchanged sectors takes in just those that fail, here LBA 12, and not the 38 good
  // ones that also equal the original.
  EXPECT_EQ(check.out, "LBA 20 (00:02:20) Mode 2 Form 1: EDC P Q failed\n" + Form1Summary +
                           "Unchanged, left as they are: 1\nBad: 1\n");
  RunResult fix = Edc({"fix", "edited.bin", "--changed-from", "original.bin"});
  EXPECT_EQ(fix.status, 0);
  EXPECT_EQ(fix.out, "LBA 20 (00:02:20) Mode 2 Form 1: EDC P Q failed, repaired\n" + Form1Summary +
                         "Unchanged, left as they are: 1\nRepaired: 1\n");
  const std::string after = ReadFile(Path("edited.bin"));
  EXPECT_EQ(after.substr(0, 20 * 2352), original_.substr(0, 20 * 2352));  // LBA 12 kept
  // Bytes 0 to 2071 keep the edit; the repair writes only the 280 bytes after them: 4 of EDC, 172
  // of P and 104 of Q.
  EXPECT_EQ(after.substr(20 * 2352, 2072), edited_.substr(20 * 2352, 2072));
  EXPECT_NE(after.substr(20 * 2352 + 2072, 280), edited_.substr(20 * 2352 + 2072, 280));
  EXPECT_EQ(after.substr(21 * 2352), original_.substr(21 * 2352));
  // Now only the deliberate sector fails, and it is as in the original.
  RunResult again = Edc({"check", "edited.bin", "--changed-from", "original.bin"});
  // Sector 20 still differs from the original but is now good; sector 12 fails but does not
  // differ. Neither counts as bad.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, Form1Summary + "Unchanged, left as they are: 1\nBad: 0\n");
  EXPECT_EQ(ReadFile(Path("original.bin")), original_);
}

TEST_F(ChangedFromTest, ARangeAndTheOptionInAnyPlace) {
  // Sectors 10 to 14: LBA 12 is inside and is left alone, while the edited LBA 20 is outside.
  RunResult range = Edc({"check", "edited.bin", "10", "5", "--changed-from", "original.bin"});
  EXPECT_EQ(range.status, 0);
  EXPECT_EQ(range.out,
            "Sectors: 5 (Mode 0: 0, Mode 1: 0, Mode 2 Form 1: 5, Mode 2 Form 2: 0, no sync: 0, "
            "unknown mode: 0)\nUnchanged, left as they are: 1\nBad: 0\n");
}

TEST_F(ChangedFromTest, AnOriginalOfAnotherSizeOrNoneIsBadInput) {
  // This is a whole number of sectors, 39 * 2352 = 91728, so it is the difference from 40 * 2352 =
  // 94080 that is refused.
  WriteFile(Path("short.bin"), original_.substr(0, 39 * 2352));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"fix", "edited.bin", "--changed-from", "short.bin"},
            "short.bin: size 91728 differs from the image's 94080"},
           {{"fix", "edited.bin", "--changed-from", "none.bin"},
            "cannot open the original: Cannot open none.bin: " + NoSuchFileText()},
           {{"fix", "edited.bin", "--changed-from"}, "--changed-from needs one ORIGINAL image"},
           {{"fix", "edited.bin", "--changed-from", "edited.bin"},
            "cannot open the original: edited.bin is already in use by this run"}}) {
    RunResult run = Edc(c.args);
    EXPECT_EQ(run.status, 2) << c.args.back();
    EXPECT_EQ(run.err, "zudrel-edc: " + c.error + "\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(ReadFile(Path("edited.bin")), edited_);
}

// An edit that changed what decides a sector's form: a repair as the kind the
// edit made it would overwrite data with ECC (Form 2 user data reaches into
// the Form 1 ECC area), and a check by that kind would pass a sector that
// lost its sync.  With the original at hand both are bad and nothing is
// written.
struct HeaderEdit {
  const char* name;
  int lba;
  std::vector<std::pair<size_t, uint8_t>> bytes;  // offset in the sector, new value
  std::string line;                               // the report line, without its end
};

class HeaderEditTest : public EdcToolTest, public ::testing::WithParamInterface<HeaderEdit> {};

TEST_P(HeaderEditTest, IsBadAndLeftAlone) {
  const HeaderEdit& edit = GetParam();
  // The sectors of this image are all good, so the changed one is the only line the report can
  // have before its summary.
  const std::string original = Vector("mixed-fixed.bin");
  std::string edited = original;
  for (auto [offset, value] : edit.bytes)
    edited[static_cast<size_t>(edit.lba) * 2352 + offset] = static_cast<char>(value);
  WriteFile(Path("original.bin"), original);
  WriteFile(Path("edited.bin"), edited);
  // Check runs first, and as neither command may write here, fix then sees the same bytes.
  for (const char* command : {"check", "fix"}) {
    const bool fix = std::string(command) == "fix";
    RunResult run = Edc({command, "edited.bin", "--changed-from", "original.bin"});
    EXPECT_EQ(run.status, 1) << command;
    // The line for the edited sector has to come first and be followed at once by the summary,
    // which rules out a report on another sector.
    EXPECT_EQ(run.out.rfind(edit.line + (fix ? ", left alone\n" : "\n") + "Sectors: 36 (", 0), 0u)
        << run.out;
    const std::string last = fix ? "\nRepaired: 0\n" : "\nBad: 1\n";
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
    EXPECT_EQ(ReadFile(Path("edited.bin")), edited) << command;
  }
}

// The line names the kind the bytes now give, then the kind in the original. Form2BitCleared drops
// 0x20 from both submode copies; OneSubmodeCopy changes just the second, and is bad though the
// kind stays Form 1. AudioMadeData completes the sync pattern around the zeros already at bytes 0
// and 11, and sets mode 1. Its address reads 00:00:00 and not 00:02:10, so the address is not
// worked out from the LBA.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderEditTest,
    ::testing::Values(
        HeaderEdit{"Form2BitCleared",
                   16,
                   {{18, 0x08}, {22, 0x08}},
                   "LBA 16 (00:02:16) Mode 2 Form 1: header changed, was Mode 2 Form 2"},
        HeaderEdit{"OneSubmodeCopy",
                   13,
                   {{22, 0x09}},
                   "LBA 13 (00:02:13) Mode 2 Form 1: header changed, was Mode 2 Form 1"},
        HeaderEdit{"SyncOverwritten",
                   2,
                   {{3, 0x41}, {4, 0x42}, {5, 0x43}},
                   "LBA 2 (00:02:02) no sync: header changed, was Mode 1"},
        HeaderEdit{
            "ModeByteZero", 5, {{15, 0}}, "LBA 5 (00:02:05) Mode 0: header changed, was Mode 1"},
        HeaderEdit{"AudioMadeData",
                   10,
                   {{1, 0xFF},
                    {2, 0xFF},
                    {3, 0xFF},
                    {4, 0xFF},
                    {5, 0xFF},
                    {6, 0xFF},
                    {7, 0xFF},
                    {8, 0xFF},
                    {9, 0xFF},
                    {10, 0xFF},
                    {15, 1}},
                   "LBA 10 (00:00:00) Mode 1: header changed, was no sync"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EdcToolTest, TrustHeadersRepairsAChangedHeaderAsItNowIs) {
  const std::string original = Vector("mixed-fixed.bin");
  std::string edited = original;
  edited[16 * 2352 + 18] = 0x08;  // Form 2 becomes Form 1
  edited[16 * 2352 + 22] = 0x08;
  WriteFile(Path("original.bin"), original);
  WriteFile(Path("edited.bin"), edited);
  RunResult fix = Edc({"fix", "edited.bin", "--changed-from", "original.bin", "--trust-headers"});
  EXPECT_EQ(fix.status, 0) << fix.out;
  EXPECT_EQ(fix.out.rfind("LBA 16 (00:02:16) Mode 2 Form 1: EDC P Q failed, repaired\n", 0), 0u)
      << fix.out;
  const std::string after = ReadFile(Path("edited.bin"));
  // Form 2 data run to byte 2347, so the repair as Form 1 writes EDC and ECC over the data from
  // 2072 on. This is the loss that fix refuses without --trust-headers. The bytes before, with the
  // new submode, stay as edited.
  EXPECT_EQ(after.substr(0, 16 * 2352 + 2072), edited.substr(0, 16 * 2352 + 2072));
  EXPECT_EQ(after.substr(17 * 2352), edited.substr(17 * 2352));
}

}  // namespace
