// ParseInt32 on arbitrary text: no crash; every text it accepts has the form
// of the number rule and the value an independent reading gives; the value
// printed in decimal parses back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/number.h"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The rule read independently: true and *value when `text` converts.
bool Expected(std::string_view text, int32_t* value) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  text.remove_prefix(i);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    hex = true;
    text.remove_prefix(2);
  } else if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
    hex = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  for (char c : text)
    if (hex ? !IsHex(c) : (c < '0' || c > '9')) return false;
  size_t first = text.find_first_not_of('0');
  std::string digits(first == std::string_view::npos ? "0" : text.substr(first));
  if (digits.size() > (hex ? 8u : 10u)) return false;
  unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (hex) {
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = ~bits + 1;
    *value = static_cast<int32_t>(bits);
    return true;
  }
  long long signed_value =
      negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return false;
  *value = static_cast<int32_t>(signed_value);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int32_t value = 0, expected = 0;
  const bool converts = ParseInt32(text, &value);
  if (converts != Expected(text, &expected)) std::abort();
  if (!converts) return 0;
  if (value != expected) std::abort();
  int32_t again = 0;
  if (!ParseInt32(std::to_string(value), &again) || again != value) std::abort();
  return 0;
}
