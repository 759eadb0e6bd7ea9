// xdelta3's adaptive Huffman secondary compression ("FGK", its number 16):
// one code for each kind of section across the whole patch, its tree
// updated after every byte, so that a section decodes only after every
// section of its kind before it.  A byte not seen before is coded as the
// path to the tree's zero-weight leaf and then its index among the bytes
// not yet seen, in as many bits as that count needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class FgkDecoder {
 public:
  FgkDecoder();
  // Decodes the `count` bytes at `bytes` into exactly raw->size() bytes (at
  // least one), the last byte taken the one that ends the last code; false
  // when they are not such a section (the decoder is then spent).
  bool Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>* raw);

 private:
  struct Node {
    uint32_t weight = 0;
    int parent = -1, left_child = -1, right_child = -1;
    int left = -1, right = -1;  // neighbours in the order of weights
    int block = -1;             // the run of equal weights it is in
  };
  // Nodes and blocks by number; -1 is none, and reaching it is damage.
  Node& At(int node);
  int& Leader(int block);

  bool TakeBit(unsigned bit);  // true once a code is whole
  int TakeByte();
  void CountZeros();
  int NthZero(unsigned n);
  void Update(int symbol);
  int FirstSeen(int symbol);
  void RemoveZero(int node);
  void MoveRight(int node);
  void Promote(int node);
  int MakeBlock(int leader);
  void FreeBlock(int block);

  std::vector<Node> nodes_;
  std::vector<int> leader_, next_free_;
  int free_block_ = 0, free_node_, root_ = 0, at_ = 0, zeros_ = 0;
  // The bytes not seen yet: 2^zero_exp_ + zero_rem_ of them.
  unsigned zero_count_, zero_exp_ = 0, zero_rem_ = 0;
  std::vector<unsigned> index_bits_;
};
