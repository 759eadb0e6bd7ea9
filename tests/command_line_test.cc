// The rule by which a command line given as one text becomes its items.
#include "io/command_line.h"
#include "test_support.h"

namespace {

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> items;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsTheRule) {
  EXPECT_EQ(SplitCommandLine(GetParam().text), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t \r\n", {}},
        SplitCase{"Plain", "zudrel a b", {"zudrel", "a", "b"}},
        SplitCase{"RunsOfBlanksAndTabs", "  zudrel \t a\t\tb  ", {"zudrel", "a", "b"}},
        SplitCase{"EveryByteUpTo32IsABlank",
                  "z\x01"
                  "a\x1F"
                  "b c",
                  {"z", "a", "b", "c"}},
        SplitCase{"OtherBytesAreNot",
                  "z a\x7F"
                  "b \xA0"
                  "c",
                  {"z",
                   "a\x7F"
                   "b",
                   "\xA0"
                   "c"}},
        SplitCase{"QuotesGroupBlanks", "z \"a b\" c", {"z", "a b", "c"}},
        SplitCase{"QuotesInsideAWord", "z a\"b c\"d", {"z", "ab cd"}},
        SplitCase{"QuotedTab", "z \"a\tb\"", {"z", "a\tb"}},
        SplitCase{"EmptyPairFirst", "z \"\" a", {"z", "", "a"}},
        SplitCase{"EmptyPairLast", "z a \"\"", {"z", "a", ""}},
        SplitCase{"EmptyPairAlone", "z \"\"", {"z", ""}},
        SplitCase{"TwoEmptyPairs", "z \"\"\"\"", {"z", ""}},
        SplitCase{"EmptyPairInsideAWord", "z a\"\"b", {"z", "ab"}},
        SplitCase{"EmptyPairsApart", "z \"\" \"\"", {"z", "", ""}},
        SplitCase{"UnclosedQuote", "z \"a b", {"z", "a b"}},
        SplitCase{"BackslashIsAnOrdinaryByte", "z a\\\"b c\\\" d", {"z", "a\\b c\\", "d"}},
        SplitCase{"QuotedProgramName",
                  "\"C:\\Program Files\\zudrel.exe\" x",
                  {"C:\\Program Files\\zudrel.exe", "x"}},
        SplitCase{"ByteZeroEndsTheText", std::string("z a\0b", 5), {"z", "a"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
