// Failing disks, failing consoles and files named twice: every run ends with
// its line, and no file that the run was not asked to change loses a byte.
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "trio_model.h"

namespace {

class FaultTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    UseLayout({});
    image_ = Pattern(2352 * 60, 1);
    trio_ = SplitSectors(image_, {}, 60);
    WriteFile(Path("img.bin"), image_);
    WriteFile(Path("r.rip"), trio_.rip);
    WriteFile(Path("r.rip.sectordata"), trio_.tails);
    WriteFile(Path("r.rip.sectorhead"), trio_.heads);
    cut_ = Pattern(10000, 2);
    WriteFile(Path("f.dat"), cut_);
    WriteFile(Path("f.dat.sectordata"), Pattern(5 * 280, 3));
    WriteFile(Path("f.dat.sectorhead"), Pattern(5 * 24, 4));
  }
  void ExpectInputsUnchanged() {
    EXPECT_EQ(ReadFile(Path("img.bin")), image_);
    EXPECT_EQ(ReadFile(Path("r.rip")), trio_.rip);
    EXPECT_EQ(ReadFile(Path("r.rip.sectordata")), trio_.tails);
    EXPECT_EQ(ReadFile(Path("r.rip.sectorhead")), trio_.heads);
    EXPECT_EQ(ReadFile(Path("f.dat")), cut_);
  }
  // The last line a run printed.
  static std::string LastLine(const RunResult& run) {
    std::string text = run.out.substr(0, run.out.size() - 2);
    size_t end_of_previous = text.rfind("\r\n");
    return end_of_previous == std::string::npos ? text : text.substr(end_of_previous + 2);
  }

  std::string image_, cut_;
  Trio trio_;
};

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(FaultTest, AConsoleThatCannotBeWrittenFailsEveryMode) {
  RunOptions full, closed;
  full.stdout_path = "/dev/full";
  closed.close_stdout = true;
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"x"},
                                               {"img.bin", "o.rip"},
                                               {"r.rip", "o.bin", "*"},
                                               {"r.rip", "1", "100", "o.dat"},
                                               {"r.rip", "1", "10000", "f.dat", "*"},
                                               {"a", "b", "c", "d", "e", "f"}}) {
    ExpectFailureReport(Zudrel(args, full));
    ExpectFailureReport(Zudrel(args, closed));
  }
  ExpectInputsUnchanged();
}
#endif

#ifndef _WIN32  // POSIX devices, links or limits
// A write that stores only part of a chunk: the file-size limit cuts it.
TEST_F(FaultTest, AFileSizeLimitEndsDecodeAndEncodeWithError) {
  RunOptions limited;
  limited.file_size_limit = 50000;
  RunResult decode = Zudrel({"img.bin", "o.rip"}, limited);
  EXPECT_EQ(decode.status, 0);
  EXPECT_NE(decode.out.find("\r\nERROR!\r\n"), std::string::npos) << decode.out;
  const std::string rip = ReadFile(Path("o.rip"));
  EXPECT_EQ(rip.size(), 50000u);
  EXPECT_EQ(rip, trio_.rip.substr(0, rip.size()));
  const std::string heads = ReadFile(Path("o.rip.sectorhead"));
  EXPECT_EQ(heads, trio_.heads.substr(0, heads.size()));
  const std::string tails = ReadFile(Path("o.rip.sectordata"));
  EXPECT_EQ(tails, trio_.tails.substr(0, tails.size()));

  RunResult encode = Zudrel({"r.rip", "o.bin", "*"}, limited);
  EXPECT_NE(encode.out.find("\r\nERROR!\r\n"), std::string::npos) << encode.out;
  EXPECT_EQ(ReadFile(Path("o.bin")), image_.substr(0, 50000));
  ExpectInputsUnchanged();
}
#endif

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(FaultTest, AFileSizeLimitEndsGetWithError) {
  RunOptions limited;
  limited.file_size_limit = 7000;
  RunResult get = Zudrel({"r.rip", "3", "10000", "o.dat"}, limited);
  EXPECT_EQ(LastLine(get), "ERROR!");
  EXPECT_EQ(ReadFile(Path("o.dat")), trio_.rip.substr(3 * 2048, 7000));
  EXPECT_FALSE(PathExists(Path("o.dat.sectordata")));
  ExpectInputsUnchanged();
}
#endif

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(FaultTest, AFileSizeLimitEndsWriteWithErrorAndKeepsTheCompanions) {
  RunOptions limited;
  limited.file_size_limit = 20000;
  RunResult write = Zudrel({"r.rip", "5", "10000", "f.dat", "*"}, limited);
  EXPECT_EQ(LastLine(write), "ERROR!");
  std::string rip = trio_.rip;
  rip.replace(5 * 2048, 20000 - 5 * 2048, cut_.substr(0, 20000 - 5 * 2048));
  EXPECT_EQ(ReadFile(Path("r.rip")), rip);
  EXPECT_EQ(ReadFile(Path("r.rip.sectordata")), trio_.tails);
  EXPECT_EQ(ReadFile(Path("r.rip.sectorhead")), trio_.heads);
}
#endif

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(FaultTest, AFullDeviceAsGetOrWriteDestinationEndsWithError) {
  ASSERT_EQ(symlink("/dev/full", Path("full.dat").c_str()), 0);
  EXPECT_EQ(LastLine(Zudrel({"r.rip", "3", "10000", "full.dat"})), "ERROR!");
  ASSERT_EQ(symlink("/dev/full", Path("full.rip.sectordata").c_str()), 0);
  WriteFile(Path("full.rip"), trio_.rip);
  RunResult write = Zudrel({"full.rip", "5", "10000", "f.dat", "*"});
  EXPECT_EQ(LastLine(write), "ERROR!");
  std::string rip = trio_.rip;
  rip.replace(5 * 2048, 10000, cut_);
  EXPECT_EQ(ReadFile(Path("full.rip")), rip);
  ExpectInputsUnchanged();
}
#endif

// One file in two roles of one command, by the kinds of name that reach it.
struct TwiceCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the second name
  std::string target;             // the file that is named twice
  // The second name reaches the file with this suffix appended: a RIP or
  // cut file argument whose companion is the file.
  std::string suffix;
  std::vector<std::string> before;           // the lines before the last ("@" as above)
  std::string line;                          // the line that ends the run
  std::vector<std::string> left_empty = {};  // outputs made before the refusal
};

enum NameKind { kSameName, kOtherPath, kHardLink, kSymlink };

class NamedTwiceTest : public FaultTest,
                       public ::testing::WithParamInterface<std::tuple<TwiceCase, NameKind>> {};

std::string WithAlias(std::string text, const std::string& alias) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + alias.size()))
    text.replace(at, 1, alias);
  return text;
}

TEST_P(NamedTwiceTest, TheSecondOpenFailsAndNoFileLosesAByte) {
  const auto& [c, kind] = GetParam();
  std::string alias;
  switch (kind) {
    case kSameName: alias = c.target.substr(0, c.target.size() - c.suffix.size()); break;
    case kOtherPath:
      alias = "./sub/../" + c.target.substr(0, c.target.size() - c.suffix.size());
      break;
    case kHardLink: alias = "hard"; break;
    case kSymlink: alias = "soft"; break;
  }
  ASSERT_TRUE(MakeDirectory(Path("sub")));
  ASSERT_TRUE(HardLink(Path(c.target), Path("hard" + c.suffix)));
#ifndef _WIN32
  ASSERT_EQ(symlink(c.target.c_str(), Path("soft" + c.suffix).c_str()), 0);
#endif
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) arg = WithAlias(arg, alias);
  std::vector<std::string> lines;
  for (const std::string& line : c.before) lines.push_back(WithAlias(line, alias));
  lines.push_back(WithAlias(c.line, alias));
  std::string expected;
  for (const std::string& line : lines) expected += line + "\r\n";
  RunResult run = Zudrel(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);
  ExpectInputsUnchanged();
  for (const std::string& name : c.left_empty) {
    EXPECT_TRUE(PathExists(Path(WithAlias(name, alias)))) << name;
    EXPECT_EQ(ReadFile(Path(WithAlias(name, alias))), "") << name;
  }
}

std::string TwiceCaseName(const ::testing::TestParamInfo<std::tuple<TwiceCase, NameKind>>& row) {
  static const char* kinds[] = {"SameName", "OtherPath", "HardLink", "Symlink"};
  return std::string(std::get<0>(row.param).name) + kinds[std::get<1>(row.param)];
}

// Every row by every kind of name; a companion (a row with a suffix) is
// reached by a hard link or a symbolic link, or by its own name where the
// file is itself named like a companion.
std::vector<std::tuple<TwiceCase, NameKind>> TwiceRows() {
  const std::vector<std::string> get_header = {"Get from RIP to file", "Settings: 24/2048/280",
                                               "Wrong file size! Frames < 0; need: 2048 bytes.",
                                               "Output file size: 100", "Sector/Offset: 1/2048"};
  std::vector<std::string> get_tail = get_header;
  get_tail.insert(get_tail.end(), {"Sector data size: 280", "Length/Offset: 280/280"});
  const std::vector<TwiceCase> cases = {
      {"DecodeImageAsRip", {"img.bin", "@"}, "img.bin", "", {}, "Cannot create <@> output file!"},
      {"DecodeImageAsTails",
       {"img.bin", "@"},
       "img.bin",
       ".sectordata",
       {},
       "Cannot create <@.sectordata> sector data file!",
       {"@"}},
      {"DecodeImageAsHeads",
       {"img.bin", "@"},
       "img.bin",
       ".sectorhead",
       {},
       "Cannot create <@.sectorhead> sector head file!",
       {"@", "@.sectordata"}},
      {"DecodeTailsAsTails",
       {"@.sectordata", "@"},
       "r.rip.sectordata",
       ".sectordata",
       {},
       "Cannot create <@.sectordata> sector data file!"},
      {"EncodeRipAsImage", {"r.rip", "@", "*"}, "r.rip", "", {}, "Cannot create <@> output file!"},
      {"EncodeTailsAsImage",
       {"r.rip", "@", "*"},
       "r.rip.sectordata",
       "",
       {},
       "Cannot create <@> output file!"},
      {"EncodeHeadsAsImage",
       {"r.rip", "@", "*"},
       "r.rip.sectorhead",
       "",
       {},
       "Cannot create <@> output file!"},
      {"GetRipAsCut",
       {"r.rip", "1", "100", "@"},
       "r.rip",
       "",
       {},
       "Cannot create <@> output file!"},
      {"GetTailsAsCut",
       {"r.rip", "1", "100", "@"},
       "r.rip.sectordata",
       "",
       {},
       "Cannot create <@> output file!"},
      {"GetHeadsAsCut",
       {"r.rip", "1", "100", "@"},
       "r.rip.sectorhead",
       "",
       {},
       "Cannot create <@> output file!"},
      {"GetRipAsCutTails",
       {"r.rip", "1", "100", "@"},
       "r.rip",
       ".sectordata",
       get_header,
       "Cannot create <@.sectordata> sector data file!"},
      {"GetTailsAsCutHeads",
       {"r.rip", "1", "100", "@"},
       "r.rip.sectordata",
       ".sectorhead",
       get_tail,
       "Cannot create <@.sectorhead> sector head file!"},
      {"WriteRipAsData",
       {"@", "0", "122880", "r.rip", "*"},
       "r.rip",
       "",
       {},
       "Cannot create <@> RIP file!"},
  };
  std::vector<std::tuple<TwiceCase, NameKind>> rows;
  for (const TwiceCase& c : cases) {
    const bool named_like_companion =
        c.target.size() > c.suffix.size() &&
        c.target.compare(c.target.size() - c.suffix.size(), c.suffix.size(), c.suffix) == 0;
    for (NameKind kind : {kSameName, kOtherPath, kHardLink, kSymlink})
#ifdef _WIN32  // symbolic links need a privilege there
      if (kind != kSymlink)
#endif
        if (c.suffix.empty() || kind >= kHardLink || named_like_companion)
          rows.emplace_back(c, kind);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, NamedTwiceTest, ::testing::ValuesIn(TwiceRows()), TwiceCaseName);

#ifndef _WIN32  // POSIX devices, links or limits
// The options file that cannot be read or written back.
TEST_F(FaultTest, OptionsFileThatCannotBeRewrittenEndsBeforeAnyMode) {
  RunOptions limited;
  limited.file_size_limit = 50;
  WriteFile(Path("Zudrel.txt"), "a\r\n24\r\nb\r\nbroken\r\nc\r\n280\r\n");
  RunResult tiny = Zudrel({"img.bin", "o.rip"}, limited);
  EXPECT_EQ(tiny.out, "");
  ExpectFailureReport(tiny);
  EXPECT_FALSE(PathExists(Path("o.rip")));

  RemoveFile(Path("Zudrel.txt"));
  ASSERT_EQ(symlink("no/such/dir/Zudrel.txt", Path("Zudrel.txt").c_str()), 0);
  RunResult nowhere = Zudrel({"img.bin", "o.rip"});
  EXPECT_EQ(nowhere.out, "");
  ExpectFailureReport(nowhere);
  EXPECT_FALSE(PathExists(Path("o.rip")));
  ExpectInputsUnchanged();
}
#endif

// "Done!" means on the disk: every file a run wrote is flushed before the
// line that reports success, and a flush that fails is a failed write.
struct FlushCase {
  const char* name;
  const char* exe;
  std::vector<std::string> args;
  int64_t flushes;  // one per written file
};

class FlushTest : public FaultTest, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(FlushTest, EveryWrittenFileIsFlushedAndAFailedFlushIsAFailure) {
  const FlushCase& row = GetParam();
  WriteFile(Path("edc.bin"), Fixture("edc/mixed-bad.bin"));
  RunOptions counting;
  counting.env = {"ZUDREL_FAULT_COUNTS=" + Path("counts")};
  RunResult clean = RunIn(row.exe, dir_, row.args, counting);
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string counts = ReadFile(Path("counts"));
  const size_t at = counts.find("flush ");
  ASSERT_NE(at, std::string::npos) << counts;
  EXPECT_EQ(std::stoll(counts.substr(at + 6)), row.flushes) << counts;
  for (int64_t nth = 1; nth <= row.flushes; ++nth) {
    TearDown();
    SetUp();
    WriteFile(Path("edc.bin"), Fixture("edc/mixed-bad.bin"));
    RunOptions failing;
    failing.env = {"ZUDREL_FAULT=flush:" + std::to_string(nth) + ":fail"};
    RunResult run = RunIn(row.exe, dir_, row.args, failing);
    if (std::string(row.exe) == ZUDREL_FAULTS_EXE) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out.find("Done!"), std::string::npos) << nth << run.out;
      EXPECT_NE(run.out.find("ERROR!\r\n"), std::string::npos) << nth << run.out;
    } else {
      EXPECT_EQ(run.status, 3) << run.out;
      EXPECT_EQ(run.err.rfind("zudrel-edc: cannot close the image: Flush error: ", 0), 0u)
          << run.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlushTest,
    ::testing::Values(
        FlushCase{"Decode", ZUDREL_FAULTS_EXE, {"img.bin", "o.rip"}, 3},
        FlushCase{"Encode", ZUDREL_FAULTS_EXE, {"r.rip", "o.bin", "*"}, 1},
        FlushCase{"Get", ZUDREL_FAULTS_EXE, {"r.rip", "3", "10000", "o.dat"}, 3},
        FlushCase{"Write", ZUDREL_FAULTS_EXE, {"r.rip", "5", "10000", "f.dat", "*"}, 3},
        FlushCase{"EdcFix", ZUDREL_EDC_FAULTS_EXE, {"fix", "edc.bin"}, 1},
        FlushCase{"EdcCheck", ZUDREL_EDC_FAULTS_EXE, {"check", "edc.bin", "0", "2"}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
