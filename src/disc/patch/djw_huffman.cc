#include "disc/patch/djw_huffman.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kAlphabet = 256;
constexpr int kMaxLength = 20;                // of a byte's code
constexpr int kLengthCodes = kMaxLength + 2;  // two run symbols, then lengths 1..20 moved to front
constexpr int kRunSymbols = 2;
constexpr int kMaxLengthLength = 15;  // of a code length's code
constexpr int kMaxGroups = 8;
constexpr int kMaxSelectorLength = 7;
constexpr int kSectorUnit = 5;  // a sector is 5 to 160 bytes
// The first seven code-length codes are always given, then as many more
// as a 4-bit number says; their lengths are coded in the order below,
// which also starts the move-to-front list of lengths.
constexpr int kAlwaysGiven = 7;
constexpr std::array<uint8_t, kMaxLength + 1> kLengthOrder = {
    0, 4, 5, 6, 7, 8, 9, 10, 3, 11, 2, 12, 13, 1, 14, 15, 16, 17, 18, 19, 20};

struct Malformed {};

class Bits {
 public:
  Bits(const uint8_t* bytes, size_t count) : at_(bytes), end_(bytes + count) {}
  unsigned Bit() {
    if (mask_ == 0x100) {
      if (at_ == end_) throw Malformed{};
      byte_ = *at_++;
      mask_ = 1;
    }
    const unsigned bit = (byte_ & mask_) != 0;
    mask_ <<= 1;
    return bit;
  }
  unsigned Number(int bits) {
    unsigned value = 0;
    for (int i = 0; i < bits; ++i) value = value << 1 | Bit();
    return value;
  }
  bool used_up() const { return at_ == end_; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  unsigned byte_ = 0, mask_ = 0x100;
};

// A canonical prefix code from its symbols' lengths (0: not coded):
// shorter codes first, equal lengths in the symbols' order.
class PrefixCode {
 public:
  PrefixCode(const uint8_t* lengths, int symbols, int max_length) {
    int count[kMaxLength + 1] = {};
    for (int i = 0; i < symbols; ++i) ++count[lengths[i]];
    shortest_ = max_length + 1;
    for (int l = max_length; l >= 1; --l)
      if (count[l]) shortest_ = l;
    longest_ = 0;
    for (int l = 1; l <= max_length; ++l)
      if (count[l]) longest_ = l;
    int first[kMaxLength + 2] = {};  // where each length's symbols start in order_
    if (shortest_ <= longest_) {
      limit_[shortest_] = count[shortest_] - 1;
      base_[shortest_] = 0;
      for (int l = shortest_ + 1; l <= longest_; ++l) {
        const int64_t next = (limit_[l - 1] + 1) << 1;
        first[l] = first[l - 1] + count[l - 1];
        limit_[l] = next + count[l] - 1;
        base_[l] = next - first[l];
      }
    }
    for (int i = 0; i < symbols; ++i)
      if (lengths[i]) order_[used_++] = static_cast<uint8_t>(i);
    std::stable_sort(order_, order_ + used_,
                     [&](uint8_t a, uint8_t b) { return lengths[a] < lengths[b]; });
  }
  int Decode(Bits& bits) const {
    int64_t code = 0;
    for (int length = 1; length <= longest_; ++length) {
      code = code << 1 | bits.Bit();
      if (length < shortest_ || code > limit_[length]) continue;
      const int64_t at = code - base_[length];
      if (at < 0 || at >= used_) break;
      return order_[at];
    }
    throw Malformed{};
  }

 private:
  int shortest_, longest_, used_ = 0;
  int64_t limit_[kMaxLength + 2] = {}, base_[kMaxLength + 2] = {};
  uint8_t order_[kAlphabet] = {};
};

uint8_t MoveToFront(uint8_t* list, int at) {
  const uint8_t value = list[at];
  for (int k = at; k > 0; --k) list[k] = list[k - 1];
  list[0] = value;
  return value;
}

// `count` values, move-to-front coded with runs of the front value as
// numbers in bijective base 2 (symbols 0 and 1); past `skip` values, a
// value whose one `skip` back is 0 is 0 and not coded.
void DecodeRuns(Bits& bits, const PrefixCode& code, uint8_t* front, int front_size, size_t count,
                size_t skip, uint8_t* values) {
  size_t n = 0, repeat = 0;
  int pending = 0, shift = 0;
  while (n < count) {
    if (skip != 0 && n >= skip && values[n - skip] == 0) {
      values[n++] = 0;
    } else if (repeat != 0) {
      values[n++] = front[0];
      --repeat;
    } else if (pending != 0) {
      values[n++] = MoveToFront(front, pending);
      pending = 0;
    } else {
      const int symbol = code.Decode(bits);
      if (symbol < kRunSymbols) {
        if (shift > 40) throw Malformed{};
        repeat = static_cast<size_t>(symbol + 1) << shift;
        if (repeat > count - n) throw Malformed{};  // more than is left to make
        ++shift;
      } else {
        pending = symbol - 1;
        if (pending >= front_size) throw Malformed{};
        shift = 0;
      }
    }
  }
  if (repeat != 0) throw Malformed{};
}

void Decode(Bits& bits, std::vector<uint8_t>& raw) {
  const size_t size = raw.size();
  const int groups = static_cast<int>(bits.Number(3)) + 1;
  const size_t sector = groups > 1 ? size_t{bits.Number(5) + 1} * kSectorUnit : size;
  const size_t sectors = 1 + (size - 1) / sector;

  // The code of the code lengths, then each group's lengths under it.
  std::array<uint8_t, kLengthCodes> length_lengths{};
  const int given = static_cast<int>(bits.Number(4)) + kAlwaysGiven;
  for (int i = 0; i < given; ++i)
    length_lengths[static_cast<size_t>(i)] = static_cast<uint8_t>(bits.Number(4));
  const PrefixCode length_code(length_lengths.data(), kLengthCodes, kMaxLengthLength);
  std::array<uint8_t, kMaxLength + 1> front = kLengthOrder;
  std::vector<uint8_t> lengths(static_cast<size_t>(groups) * kAlphabet);
  DecodeRuns(bits, length_code, front.data(), static_cast<int>(front.size()), lengths.size(),
             kAlphabet, lengths.data());
  std::vector<PrefixCode> codes;
  codes.reserve(static_cast<size_t>(groups));
  for (int g = 0; g < groups; ++g)
    codes.emplace_back(lengths.data() + ptrdiff_t{g} * kAlphabet, kAlphabet, kMaxLength);

  // Which group codes each sector.
  std::vector<uint8_t> chosen(sectors, 0);
  if (groups > 1) {
    std::array<uint8_t, kMaxGroups + 1> selector_lengths{}, order{};
    for (int g = 0; g <= groups; ++g) {
      selector_lengths[static_cast<size_t>(g)] = static_cast<uint8_t>(bits.Number(3));
      order[static_cast<size_t>(g)] = static_cast<uint8_t>(g);
    }
    const PrefixCode selector(selector_lengths.data(), groups + 1, kMaxSelectorLength);
    DecodeRuns(bits, selector, order.data(), groups + 1, sectors, 0, chosen.data());
    for (const uint8_t g : chosen)
      if (g >= groups) throw Malformed{};
  }
  size_t made = 0;
  for (size_t s = 0; s < sectors; ++s) {
    const PrefixCode& code = codes[chosen[s]];
    for (const size_t end = std::min(size, made + sector); made < end; ++made)
      raw[made] = static_cast<uint8_t>(code.Decode(bits));
  }
}

}  // namespace

bool DecodeDjw(const uint8_t* bytes, size_t count, std::vector<uint8_t>* raw) {
  if (raw->empty()) return false;
  Bits bits(bytes, count);
  try {
    Decode(bits, *raw);
  } catch (const Malformed&) {
    return false;
  }
  return bits.used_up();
}
