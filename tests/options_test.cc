/*
 * Checks how LoadOptions reads, creates and rewrites the options file, each time in a fresh
 * scratch directory. Load puts the file in place if the test gives one, points the console at a
 * second file, and returns the layout, the printed text and the file's final bytes together. The
 * tests then compare the three, because a good file must stay untouched and silent while an absent
 * or unusable one is replaced and announced.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/options.h"
#include "test_support.h"

namespace {

const std::string Defaults = OptionsText(SectorLayout{});

// What one LoadOptions call did.
struct LoadResult {
  SectorLayout layout;
  std::string printed;
  std::string file_after;
};

class OptionsTest : public ScratchTest {
 protected:
  // Runs LoadOptions on an options file holding `content` (none when null).
  LoadResult Load(const std::string* content) {
    // The name matters only inside the scratch directory. With null content no file is written,
    // which is how a test asks for the creation path or leaves a directory of that name in place.
    const std::string name = Path("Zudrel.txt");
    if (content) WriteFile(name, *content);
    const std::string console_name = Path("console");
    // The destructor closes the descriptor even when LoadOptions throws, as it does in the
    // directory test.
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } console{open(console_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    LoadResult result;
    LoadOptions(&result.layout, Console{console.fd}, name);
    // Both files are read after the call has returned, so `file_after` also shows a file that
    // LoadOptions itself created.
    result.printed = ReadFile(console_name);
    result.file_after = ReadFile(name);
    return result;
  }
};

TEST_F(OptionsTest, WrittenFileIsTheNinetyNineBytes) {
  // The bytes are spelled out here because the other tests compare with Defaults, which comes from
  // the program's own formatting code and would follow a mistaken change there.
  const unsigned char expected[99] = {
      0xC4, 0xEB, 0xE8, 0xED, 0xE0, 0x20, 0xE7, 0xE0, 0xE3, 0xEE, 0xEB, 0xEE, 0xE2, 0xEA, 0xE0,
      0x20, 0xED, 0xF3, 0xEC, 0xE5, 0xF0, 0xE0, 0xF6, 0xE8, 0xE8, 0x3A, 13,   10,   '2',  '4',
      13,   10,   0xC4, 0xEB, 0xE8, 0xED, 0xE0, 0x20, 0xF1, 0xE5, 0xEA, 0xF2, 0xEE, 0xF0, 0xE0,
      0x20, 0xE4, 0xE0, 0xED, 0xED, 0xFB, 0xF5, 0x3A, 13,   10,   '2',  '0',  '4',  '8',  13,
      10,   0xC4, 0xEB, 0xE8, 0xED, 0xE0, 0x20, 0xEE, 0xE1, 0xEB, 0xE0, 0xF1, 0xF2, 0xE8, 0x20,
      0xEA, 0xEE, 0xF0, 0xF0, 0xE5, 0xEA, 0xF6, 0xE8, 0xE8, 0x20, 0xEE, 0xF8, 0xE8, 0xE1, 0xEE,
      0xEA, 0x3A, 13,   10,   '2',  '8',  '0',  13,   10};
  LoadResult result = Load(nullptr);
  EXPECT_EQ(result.file_after, std::string(reinterpret_cast<const char*>(expected), 99));
  EXPECT_EQ(result.printed, "Options file created.\r\n");
  EXPECT_EQ(result.layout.DataSize, 2048);
}

struct ReadCase {
  const char* name;
  std::string content;
  SectorLayout layout;
};

class OptionsReadTest : public OptionsTest, public ::testing::WithParamInterface<ReadCase> {};

// A file that reads to its end (or ends early) gives its values, prints
// nothing and stays as it was.
TEST_P(OptionsReadTest, ReadsPositionally) {
  const ReadCase& c = GetParam();
  LoadResult result = Load(&c.content);
  EXPECT_EQ(result.layout.HeadSize, c.layout.HeadSize);
  EXPECT_EQ(result.layout.DataSize, c.layout.DataSize);
  EXPECT_EQ(result.layout.TailSize, c.layout.TailSize);
  EXPECT_EQ(result.printed, "");
  EXPECT_EQ(result.file_after, c.content);
}

// The Ctrl-Z byte. Text from here on counts as past the end of the file, so the row using it keeps
// 24 and gets 0 for the two later values.
const std::string Z(1, '\x1A');

// Values are found by position: a caption line is skipped, then a number is read. In BareNumbers
// 24 is taken as the first caption, 2048 becomes HeadSize, 280 is the second caption, and the
// values never reached are 0. CrOnly has no line feed, so it is one long caption and yields three
// zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionsReadTest,
    ::testing::Values(
        ReadCase{"Defaults", Defaults, {24, 2048, 280}},
        ReadCase{"Hex", "a\r\n$18\r\nb\r\n0x800\r\nc\r\nX118\r\n", {24, 2048, 280}},
        ReadCase{"TrailingText",
                 "a\r\n16 bytes here\r\nb\r\n2336\tmode2\r\nc\r\n0 none\r\n",
                 {16, 2336, 0}},
        ReadCase{"BlankLinesBeforeValues",
                 "a\r\n\r\n\r\n  12\r\nb\r\n\r\n\r\n2048\r\nc\r\n4\r\n",
                 {12, 2048, 4}},
        ReadCase{"LfOnly", "a\n1\nb\n2\nc\n3\n", {1, 2, 3}},
        ReadCase{"CrOnly", "a\r1\rb\r2\rc\r3\r", {0, 0, 0}},
        ReadCase{"BareNumbers", "24\n2048\n280\n", {2048, 0, 0}},
        ReadCase{"FortyLeadingZeros",
                 "a\n" + std::string(40, '0') + "24\nb\n2048\nc\n280\n",
                 {0, 2048, 280}},
        ReadCase{
            "CtrlZAfterFirstValue", "a\r\n24" + Z + "\r\nb\r\n2048\r\nc\r\n280\r\n", {24, 0, 0}},
        ReadCase{"Empty", "", {0, 0, 0}},
        ReadCase{"NegativeAndZero", "a\n-5\nb\n0\nc\n-280\n", {-5, 0, -280}},
        ReadCase{"EndsAfterSecondValue", "a\n1\nb\n2", {1, 2, 0}},
        ReadCase{"AnythingAfterTheThirdLine", "a\n1\nb\n2\nc\n3\nnot a number\n", {1, 2, 3}}),
    [](const ::testing::TestParamInfo<ReadCase>& row) { return row.param.name; });

// A value that is no number: the defaults, and the file written anew.
TEST_F(OptionsTest, NonNumericValueRewritesTheFile) {
  // The bad value sits in a different place each time: a word as the second value, a comma after
  // the first, 2147483648 as one more than int32_t holds, and a letter O in place of the last
  // zero.
  for (const std::string content :
       {"a\n24\nb\nlots\nc\n280\n", "a\n24,\n", "a\n2147483648\n", "a\n24\nb\n2048\nc\n28O\n"}) {
    LoadResult result = Load(&content);
    EXPECT_EQ(result.layout.HeadSize, 24) << content;
    EXPECT_EQ(result.layout.DataSize, 2048) << content;
    EXPECT_EQ(result.layout.TailSize, 280) << content;
    EXPECT_EQ(result.printed, "Options file created.\r\n") << content;
    EXPECT_EQ(result.file_after, Defaults) << content;
  }
}

TEST_F(OptionsTest, ADirectoryInPlaceOfTheFileEscapes) {
  // A directory of that name can neither be read nor replaced as a file, so the error must reach
  // the caller instead of ending in defaults.
  ASSERT_TRUE(MakeDirectory(Path("Zudrel.txt")));
  EXPECT_THROW(Load(nullptr), EInOutError);
}

}  // namespace
