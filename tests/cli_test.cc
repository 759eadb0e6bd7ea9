// The command line as a user meets it: dispatch, usage, argument errors, the
// options file and the failure report, asserted as exact bytes and status.
#include <sys/stat.h>
#include <unistd.h>

#include "io/file_stream.h"
#include "test_support.h"

namespace {

const std::string Usage = Lines({
    "Zudrel v1.0 ! Taskavel. Usage:",
    "1) Zudrel.exe \"image.bin\" \"save.rip\"",
    "2) Zudrel.exe \"source.rip\" \"save.bin\" *",
    "3) Zudrel.exe \"source.rip\" \"(1st sector)\" \"(file size)\" \"save.dat\"",
    "4) Zudrel.exe \"desten.rip\" \"(1st sector)\" \"(file size)\" \"load.dat\" *",
    "<In \" \" = filenames; in ( ) = numbers; * = just flag, any argument>",
    "1) Break a file to 3 parts (.sectorhead/RIP/.sectordata).",
    "2) Merge 3 parts (.sectorhead/RIP/.sectordata) to one file.",
    "3) Get a file from RIP with known size and LBA start sector.",
    "4) Save (replace content) a file to RIP on its LBA (and correct size).",
    "Three values (size of length parts) saved and loaded from <Zudrel.txt>.",
});
const std::string Created = "Options file created.\r\n";

class CliTest : public ScratchTest {};

TEST_F(CliTest, UsageTextAndTheOptionsFileOnAFirstRun) {
  RunResult first = Zudrel({});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, Created + Usage);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(ReadFile(Path("Zudrel.txt")), OptionsText(SectorLayout{}));
  RunResult second = Zudrel({});
  EXPECT_EQ(second.out, Usage);
}

struct DispatchCase {
  std::vector<std::string> args;
  std::string out;
};

class DispatchTest : public CliTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, ArgumentCountChoosesTheRun) {
  UseLayout({});
  RunResult run = Zudrel(GetParam().args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, GetParam().out);
  // None of these runs creates a file.
  EXPECT_FALSE(PathExists(Path("b")));
  EXPECT_FALSE(PathExists(Path("b.sectordata")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::Values(DispatchCase{{}, Usage}, DispatchCase{{""}, Usage},
                      DispatchCase{{"", ""}, Usage},
                      DispatchCase{{"a"}, Lines({"Not enough parameters!"})},
                      DispatchCase{{"", "a", ""}, Lines({"Not enough parameters!"})},
                      DispatchCase{{"a", "b"}, Lines({"File <a> not found!"})},
                      DispatchCase{{"a", "", "b"}, Lines({"File <a> not found!"})},
                      DispatchCase{{"a", "b", "*"}, Lines({"File <a> not found!"})},
                      DispatchCase{{"a", "1", "2", "b"}, Lines({"File <a> not found!"})},
                      DispatchCase{{"a", "1", "2", "b", "*"}, Lines({"File <b> not found!"})},
                      DispatchCase{{"a", "b", "c", "d", "e", "f"}, Lines({"Too many parameters!"})},
                      DispatchCase{{"a", "b", "c", "d", "e", "f", "g", "h"},
                                   Lines({"Too many parameters!"})}),
    [](const auto& row) {
      std::string name = "Args" + std::to_string(row.param.args.size());
      for (const std::string& arg : row.param.args) name += "_" + NamePiece("<" + arg + ">");
      return name;
    });

// A DataSize below 1 refuses every mode, and nothing else.
TEST_F(CliTest, DataSizeBelowOneRefusesEveryMode) {
  for (const std::string& options :
       {std::string(""), OptionsText({24, 0, 280}), OptionsText({24, -2048, 280})}) {
    WriteFile(Path("Zudrel.txt"), options);
    WriteFile(Path("img"), Pattern(5000));
    EXPECT_EQ(Zudrel({}).out, Usage);
    EXPECT_EQ(Zudrel({"img"}).out, Lines({"Not enough parameters!"}));
    for (size_t n = 2; n <= 7; ++n) {
      std::vector<std::string> args(n, "x");
      args[0] = "img";
      RunResult run = Zudrel(args);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, Lines({"Error: sectorsize < 1 !"})) << n << " arguments";
    }
    EXPECT_FALSE(PathExists(Path("x")));
    EXPECT_EQ(ReadFile(Path("Zudrel.txt")), options);
  }
}

TEST_F(CliTest, UnreadableOptionsValueIsRewrittenBeforeTheUsage) {
  WriteFile(Path("Zudrel.txt"), "a\r\n24\r\nb\r\nmany\r\nc\r\n280\r\n");
  RunResult run = Zudrel({});
  EXPECT_EQ(run.out, Created + Usage);
  EXPECT_EQ(ReadFile(Path("Zudrel.txt")), OptionsText(SectorLayout{}));
}

TEST_F(CliTest, OptionsFileEndingEarlyIsKept) {
  WriteFile(Path("Zudrel.txt"), "a\r\n24\r\n");
  RunResult run = Zudrel({"img", "out"});
  EXPECT_EQ(run.out, Lines({"Error: sectorsize < 1 !"}));
  EXPECT_EQ(ReadFile(Path("Zudrel.txt")), "a\r\n24\r\n");
}

TEST_F(CliTest, OptionsFileAsADirectoryEndsWithTheFailureReport) {
  ASSERT_TRUE(MakeDirectory(Path("Zudrel.txt")));
  WriteFile(Path("img"), Pattern(2352));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"img", "out"}}) {
    RunResult run = Zudrel(args);
    EXPECT_EQ(run.out, "");
    ExpectFailureReport(run);
  }
  EXPECT_FALSE(PathExists(Path("out")));
}

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(CliTest, StandardOutputThatCannotBeWrittenEndsWithTheFailureReport) {
  UseLayout({});
  WriteFile(Path("img"), Pattern(2352 * 3));
  RunOptions full, closed;
  full.stdout_path = "/dev/full";
  closed.close_stdout = true;
  ExpectFailureReport(Zudrel({}, full));
  ExpectFailureReport(Zudrel({"img", "out"}, full));
  ExpectFailureReport(Zudrel({}, closed));
  ExpectFailureReport(Zudrel({"img", "out"}, closed));
  // A closed standard output never becomes one of the mode's files.
  ASSERT_TRUE(PathExists(Path("out")));
  EXPECT_EQ(ReadFile(Path("out")), "");
  EXPECT_EQ(ReadFile(Path("img")), Pattern(2352 * 3));
}
#endif

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(CliTest, MissingOptionsFileWithFullStandardOutputIsStillWritten) {
  RunOptions full;
  full.stdout_path = "/dev/full";
  RunResult run = Zudrel({}, full);
  ExpectFailureReport(run);
  EXPECT_EQ(ReadFile(Path("Zudrel.txt")), OptionsText(SectorLayout{}));
}
#endif

// A file that another program writes cannot be opened.  One it reads can
// be read (on Windows, where every stream holds its file without sharing,
// it cannot).
TEST_F(CliTest, FilesHeldByAnotherProgramAreLeftAlone) {
  UseLayout({});
  const std::string image = Pattern(2352 * 3);
  WriteFile(Path("img.bin"), image);
  WriteFile(Path("out.rip"), "being written");
  {
    TFileStreamMy writer(Path("out.rip"), OpenKind::ReadWrite);
    EXPECT_EQ(Zudrel({"img.bin", "out.rip"}).out, Lines({"Cannot create <out.rip> output file!"}));
  }
  EXPECT_EQ(ReadFile(Path("out.rip")), "being written");
  {
    TFileStreamMy reader(Path("img.bin"), OpenKind::Read);
    RunResult run = Zudrel({"img.bin", "out.rip"});
#ifdef _WIN32
    EXPECT_EQ(run.out, Lines({"Cannot open <img.bin> input file!"}));
    EXPECT_EQ(ReadFile(Path("out.rip")), "being written");
#else
    EXPECT_NE(run.out.find("\r\nDone!\r\n"), std::string::npos) << run.out;
#endif
    EXPECT_EQ(Zudrel({"out.rip", "img.bin", "*"}).out,
              Lines({"Cannot create <img.bin> output file!"}));
  }
  EXPECT_EQ(ReadFile(Path("img.bin")), image);
}

}  // namespace
