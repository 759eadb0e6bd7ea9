/*
 * Parses in one forward pass: spaces, a sign, then hex or decimal digits. Both digit loops test
 * their limit after each digit, so the 64-bit accumulator cannot overflow however long the text
 * is.
 */
#include "cli/number.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseInt32(std::string_view text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  // Also guards the rest[0] reads below.
  if (rest.empty()) return false;

  size_t prefix = 0;
  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
    prefix = 1;
  else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
    prefix = 2;

  if (prefix > 0) {
    std::string_view digits = rest.substr(prefix);
    if (digits.empty()) return false;
    uint64_t bits = 0;
    for (char c : digits) {
      int digit = HexDigit(c);
      if (digit < 0) return false;
      bits = bits * 16 + static_cast<uint64_t>(digit);
      if (bits > 0xFFFFFFFFu) return false;
    }
    uint32_t word = static_cast<uint32_t>(bits);
    // Negation wraps modulo 2^32: "-$1" becomes 0xFFFFFFFF, which is stored as -1.
    if (negative) word = 0u - word;
    *value = static_cast<int32_t>(word);
    return true;
  }

  int64_t magnitude = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    // 2147483648 must pass here because "-2147483648" is valid; without the minus, the test after
    // the loop refuses it.
    if (magnitude > 2147483648LL) return false;
  }
  int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > 2147483647LL) return false;
  *value = static_cast<int32_t>(signed_value);
  return true;
}
