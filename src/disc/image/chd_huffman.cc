/*
 * Turns the code lengths stored in a bit stream into a lookup table, then decodes symbols through
 * it. Either import fills lengths_ from the stream and ends in Assign, which builds the table, so
 * an import must succeed before Decode is of use. The reader's position and its overrun flag are
 * shared by import and decoding, which carry on from wherever the last read stopped.
 */
#include "disc/image/chd_huffman.h"

#include <algorithm>

uint32_t ChdBits::Peek(int count) const {
  // Up to four bytes from the one the next bit is in.
  const uint64_t byte = at_ / 8;
  uint32_t window = 0;
  for (uint64_t i = 0; i < 4; ++i) window = window << 8 | (byte + i < size_ ? data_[byte + i] : 0u);
  const int used = static_cast<int>(at_ % 8);
  // Up to 7 bits of the window are already used, so 25 are sure to be left. A count of 0 is
  // answered apart because a shift by 32 is undefined.
  return count == 0 ? 0 : (window << used) >> (32 - count);
}

uint32_t ChdBits::Read(int count) {
  if (count > 16) {
    const uint32_t high = Read(count - 16);
    return high << 16 | Read(16);
  }
  const uint32_t value = Peek(count);
  Skip(count);
  return value;
}

void ChdBits::Skip(int count) {
  at_ += static_cast<uint64_t>(count);
  // Ending exactly on the last bit is no overrun; once set, the flag stays set.
  if (at_ > uint64_t{size_} * 8) overrun = true;
}

ChdHuffman::ChdHuffman(int symbols, int max_bits)
    : symbols_(symbols),
      max_bits_(max_bits),
      lengths_(static_cast<size_t>(symbols), 0),
      table_(size_t{1} << max_bits, -1) {}

bool ChdHuffman::ImportRuns(ChdBits& bits) {
  const int length_bits = max_bits_ >= 16 ? 5 : max_bits_ >= 8 ? 4 : 3;
  int symbol = 0;
  while (symbol < symbols_) {
    int length = static_cast<int>(bits.Read(length_bits));
    if (length != 1) {
      lengths_[static_cast<size_t>(symbol++)] = static_cast<uint8_t>(length);
      continue;
    }
    length = static_cast<int>(bits.Read(length_bits));
    if (length == 1) {
      lengths_[static_cast<size_t>(symbol++)] = 1;
      continue;
    }
    // With 4-bit fields, 1, 4, 13 gives 13 + 3 = 16 symbols of length 4.
    int repeat = static_cast<int>(bits.Read(length_bits)) + 3;
    if (symbol + repeat > symbols_) return false;
    while (repeat-- > 0) lengths_[static_cast<size_t>(symbol++)] = static_cast<uint8_t>(length);
  }
  return !bits.overrun && Assign();
}

bool ChdHuffman::ImportCoded(ChdBits& bits) {
  // The small code's lengths: the run mark's, then from a first symbol on,
  // 3 bits each until a 7.
  ChdHuffman small(24, 6);
  small.lengths_[0] = static_cast<uint8_t>(bits.Read(3));
  const int start = static_cast<int>(bits.Read(3)) + 1;
  int last_read = 0;
  for (int s = 1; s < 24; ++s) {
    if (s < start || last_read == 7) continue;
    last_read = static_cast<int>(bits.Read(3));
    small.lengths_[static_cast<size_t>(s)] = static_cast<uint8_t>(last_read == 7 ? 0 : last_read);
  }
  if (bits.overrun || !small.Assign()) return false;
  // Runs are counted in 3 bits, or 3 and as many as the symbols need.
  int run_bits = 0;
  // For 256 symbols, left starts at 247, which makes 8 bits.
  for (int left = symbols_ - 9; left > 0; left >>= 1) ++run_bits;
  int symbol = 0, last = 0;
  while (symbol < symbols_) {
    const int value = small.Decode(bits);
    if (value < 0 || bits.overrun) return false;
    if (value != 0) {
      last = value - 1;
      lengths_[static_cast<size_t>(symbol++)] = static_cast<uint8_t>(last);
      continue;
    }
    int count = static_cast<int>(bits.Read(3)) + 2;
    if (count == 7 + 2) count += static_cast<int>(bits.Read(run_bits));
    // A run that passes the last symbol is cut short here, where ImportRuns refuses it.
    for (; count > 0 && symbol < symbols_; --count)
      lengths_[static_cast<size_t>(symbol++)] = static_cast<uint8_t>(last);
  }
  return !bits.overrun && Assign();
}

bool ChdHuffman::Assign() {
  uint32_t start[33] = {};
  for (uint8_t length : lengths_) {
    if (length > max_bits_) return false;
    ++start[length];
  }
  // Starting codes by length, from the longest.
  uint32_t next = 0;
  // Lengths 1, 2, 2 give the codes 1, 00, 01: two codes of length 2 take up one prefix of length
  // 1, so length 1 starts at 1.
  for (int length = 32; length > 0; --length) {
    const uint32_t here = next + start[length];
    if (length != 1 && (here >> 1) * 2 != here) return false;  // not a whole code
    start[length] = next;
    next = here >> 1;
  }
  std::fill(table_.begin(), table_.end(), int16_t{-1});
  for (int s = 0; s < symbols_; ++s) {
    const int length = lengths_[static_cast<size_t>(s)];
    if (length == 0) continue;
    const uint32_t code = start[length]++;
    const int shift = max_bits_ - length;
    // Too many codes of length 1 pass the parity test above; this keeps their fill inside the
    // table.
    if ((code + 1) << shift > table_.size()) return false;
    std::fill(table_.begin() + (code << shift), table_.begin() + ((code + 1) << shift),
              static_cast<int16_t>(s));
  }
  return true;
}

int ChdHuffman::Decode(ChdBits& bits) const {
  const int s = table_[bits.Peek(max_bits_)];
  // Only the code's own length is taken, so peeking past the end for a short last code sets no
  // overrun.
  if (s >= 0) bits.Skip(lengths_[static_cast<size_t>(s)]);
  return s;
}
