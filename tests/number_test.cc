/*
 * Runs one parameterized test over a table of texts, checking both what ParseInt32 returns and
 * what it leaves in its output argument. A text that is refused must leave the caller's variable
 * as it was. The table covers decimal and hexadecimal limits, prefixes, signs and stray
 * characters, and NamePiece turns each text into its test name.
 */
#include <gtest/gtest.h>

#include "cli/number.h"
#include "test_support.h"

namespace {

struct NumberCase {
  // When `converts` is false the test ignores `value`, so those rows just carry 0.
  const char* text;
  bool converts;
  int32_t value;
};

class ParseInt32Test : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseInt32Test, FollowsTheNumberRule) {
  const NumberCase& c = GetParam();
  // A start value that no row expects, so a write during a refused conversion shows up below.
  int32_t value = 12345;
  EXPECT_EQ(ParseInt32(c.text, &value), c.converts) << "text: [" << c.text << "]";
  EXPECT_EQ(value, c.converts ? c.value : 12345) << "text: [" << c.text << "]";
}

// Hexadecimal is read as a 32-bit pattern and then negated if signed: $FFFFFFFF is -1, so
// -$FFFFFFFF is 1, and -$80000000 wraps back to INT32_MIN. $100000000 needs a 33rd bit and is
// refused, while leading zeros cost nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseInt32Test,
    ::testing::Values(
        // Decimal.
        NumberCase{"2048", true, 2048}, NumberCase{"  7", true, 7}, NumberCase{"+7", true, 7},
        NumberCase{"-0", true, 0}, NumberCase{"012", true, 12}, NumberCase{"0", true, 0},
        NumberCase{"2147483647", true, 2147483647}, NumberCase{"-2147483648", true, INT32_MIN},
        NumberCase{"0000000000000000000000002147483647", true, 2147483647},
        NumberCase{"2147483648", false, 0}, NumberCase{"-2147483649", false, 0},
        NumberCase{"99999999999999999999", false, 0},
        // Hexadecimal with every prefix.
        NumberCase{"$800", true, 2048}, NumberCase{"x800", true, 2048},
        NumberCase{"X800", true, 2048}, NumberCase{"0x800", true, 2048},
        NumberCase{"0X800", true, 2048}, NumberCase{"$aBcD", true, 0xABCD},
        NumberCase{"$FFFFFFFF", true, -1}, NumberCase{"$0FFFFFFFF", true, -1},
        NumberCase{"$80000000", true, INT32_MIN}, NumberCase{"$7FFFFFFF", true, INT32_MAX},
        NumberCase{"-$1", true, -1}, NumberCase{"-$FFFFFFFF", true, 1},
        NumberCase{"-$80000000", true, INT32_MIN}, NumberCase{" +0x10", true, 16},
        NumberCase{"$100000000", false, 0}, NumberCase{"$", false, 0}, NumberCase{"0x", false, 0},
        NumberCase{"x", false, 0}, NumberCase{"$G", false, 0}, NumberCase{"00x5", false, 0},
        NumberCase{"$-1", false, 0},
        // Blanks, signs and stray characters.
        NumberCase{"", false, 0}, NumberCase{"   ", false, 0}, NumberCase{"-", false, 0},
        NumberCase{"+", false, 0}, NumberCase{"7 ", false, 0}, NumberCase{"\t7", false, 0},
        NumberCase{"- 7", false, 0}, NumberCase{"--5", false, 0}, NumberCase{"+-5", false, 0},
        NumberCase{"1e3", false, 0}, NumberCase{"12.0", false, 0}, NumberCase{"12,", false, 0},
        NumberCase{"abc", false, 0}, NumberCase{"7\n", false, 0}),
    [](const auto& row) { return "Text" + NamePiece(row.param.text); });

}  // namespace
