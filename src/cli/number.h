// ParseInt32: the one number rule for command-line numbers and option values.
#pragma once

#include <cstdint>
#include <string_view>

// Converts `text` when it is: any leading spaces (byte 32 only), at most one
// sign, then either decimal digits whose signed value fits 32 bits, or a hex
// prefix ("$", "x", "X", "0x", "0X") and hex digits below 2^32, taken as a
// two's-complement value and negated within 32 bits after "-".  Nothing may
// follow the last digit.  Returns false, leaving *value alone, otherwise.
bool ParseInt32(std::string_view text, int32_t* value);
