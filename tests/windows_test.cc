// The Windows build: the command line split by the program's own rule, and
// the failures that POSIX tests reach with devices and links.
#include <windows.h>

#include "test_support.h"

namespace {

class WindowsTest : public ScratchTest {
 protected:
  RunResult Raw(const std::string& command_line) const {
    return RunCommandLine(ZUDREL_EXE, dir_, command_line);
  }
};

TEST_F(WindowsTest, TheWholeCommandLineIsSplitByTheProgramsRule) {
  UseLayout({});
  WriteFile(Path("a b.bin"), Pattern(2352 * 2));
  // Empty pairs are dropped; quotes group blanks, also inside a word.
  RunResult run = Raw("zudrel.exe \"\" \"a b.bin\" \"\" o\"u t\"\"\"");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, 24), "Decode from BIN to RIP\r\n");
  EXPECT_EQ(ReadFile(Path("ou t")),
            Pattern(2352 * 2).substr(24, 2048) + Pattern(2352 * 2).substr(2352 + 24, 2048));
  // A backslash before a quote is an ordinary byte: one argument here.
  EXPECT_EQ(Raw("zudrel.exe a\\\"b c\\\"").out, Lines({"Not enough parameters!"}));
  EXPECT_EQ(Raw("zudrel.exe\t\"\"\ta\t\"\"").out, Lines({"Not enough parameters!"}));
  EXPECT_EQ(Raw("\"zudrel.exe\" \"x y\" 1 2 3 4 5").out, Lines({"Too many parameters!"}));
}

// Another program holds the RIP: Write is refused before it writes a byte.
TEST_F(WindowsTest, ARipHeldByAnotherProgramIsNotWritten) {
  UseLayout({});
  WriteFile(Path("r.rip"), Pattern(2048 * 4));
  WriteFile(Path("f.dat"), Pattern(2048, 2));
  {
    const HANDLE held = CreateFileA(Path("r.rip").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Zudrel({"r.rip", "1", "2048", "f.dat", "*"}).out,
              Lines({"Cannot create <r.rip> RIP file!"}));
    CloseHandle(held);
  }
  EXPECT_EQ(ReadFile(Path("r.rip")), Pattern(2048 * 4));
}

// An options file that cannot be read, and cannot be replaced while another
// program holds it: the failure report, and the file keeps its bytes.
TEST_F(WindowsTest, AnOptionsFileHeldByAnotherProgramEndsWithTheReport) {
  WriteFile(Path("Zudrel.txt"), "a\r\nword\r\n");
  const HANDLE held = CreateFileA(Path("Zudrel.txt").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ExpectFailureReport(Zudrel({}));
  CloseHandle(held);
  EXPECT_EQ(ReadFile(Path("Zudrel.txt")), "a\r\nword\r\n");
}

TEST_F(WindowsTest, AWriteFaultEndsDecodeWithError) {
  UseLayout({});
  WriteFile(Path("img.bin"), Pattern(2352 * 10));
  RunOptions fault;
  fault.env = {"ZUDREL_FAULT=write:3:fail"};  // the first write into an output
  RunResult run = RunIn(ZUDREL_FAULTS_EXE, dir_, {"img.bin", "o.rip"}, fault);
  EXPECT_NE(run.out.find("\r\nERROR!\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);
}

}  // namespace
