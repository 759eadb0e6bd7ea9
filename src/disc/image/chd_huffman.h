// The Huffman codes of CHD files: the map's (16 kinds of hunk, lengths
// written with runs) and the `huff` codec's (256 byte values, lengths
// written by a small code of their own).  Codes are canonical, the longest
// lowest; a set of lengths that is no whole code is refused, so a damaged
// file fails here instead of decoding to noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bits read high first; past the end they read as zeros and `overrun` says
// so, which a reader checks once at the end.
class ChdBits {
 public:
  ChdBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next `count` (at most 32) bits.
  uint32_t Read(int count);
  // The next `count` (at most 24) bits, not taken.
  uint32_t Peek(int count) const;
  void Skip(int count);
  bool overrun = false;

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t at_ = 0;
};

class ChdHuffman {
 public:
  ChdHuffman(int symbols, int max_bits);
  // The lengths as the map writes them: 4 bits each, 1 starting a run.
  bool ImportRuns(ChdBits& bits);
  // The lengths as the huff codec writes them: a code of 24 symbols first.
  bool ImportCoded(ChdBits& bits);
  // The next symbol, or -1 for bits that are no code.
  int Decode(ChdBits& bits) const;

 private:
  bool Assign();
  int symbols_, max_bits_;
  std::vector<uint8_t> lengths_;
  std::vector<int16_t> table_;  // symbol by the next max_bits_ bits
};
