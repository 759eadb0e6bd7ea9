/*
 * Decodes bytes under a Huffman tree that changes after each one. Decode feeds bits to TakeBit,
 * which walks down from the root until a code is whole; TakeByte then finds the byte and has
 * Update raise the weights from its leaf to the root. Nodes 0 to 255 are the bytes themselves,
 * inner nodes follow from 256. The nodes also form a list ordered by weight and divided into
 * blocks, whose leaders show where a node must move before it gains weight.
 */
#include "disc/patch/fgk_huffman.h"

#include <utility>

namespace {

constexpr int kAlphabet = 256;
constexpr int kNodes = 2 * kAlphabet - 1;
constexpr int kBlocks = 2 * kNodes;

struct Malformed {};

}  // namespace

FgkDecoder::FgkDecoder()
    : nodes_(kNodes),
      leader_(kBlocks, -1),
      next_free_(kBlocks),
      free_node_(kAlphabet),
      zero_count_(kAlphabet + 2) {
  // Counting down twice from 258 leaves 256 unseen bytes, with zero_exp_ 8 and zero_rem_ 0.
  CountZeros();
  CountZeros();
  for (int b = 0; b < kBlocks; ++b)
    next_free_[static_cast<size_t>(b)] = b + 1 < kBlocks ? b + 1 : -1;
  // The bytes not seen are a list through their child links, all of them
  // at first; the first of them stands in the tree for all.
  for (int i = 0; i < kAlphabet; ++i) {
    nodes_[static_cast<size_t>(i)].right_child = i + 1 < kAlphabet ? i + 1 : -1;
    nodes_[static_cast<size_t>(i)].left_child = i - 1;
  }
}

FgkDecoder::Node& FgkDecoder::At(int node) {
  if (node < 0 || node >= kNodes) throw Malformed{};
  return nodes_[static_cast<size_t>(node)];
}

int& FgkDecoder::Leader(int block) {
  if (block < 0 || block >= kBlocks) throw Malformed{};
  return leader_[static_cast<size_t>(block)];
}

void FgkDecoder::CountZeros() {
  unsigned i = --zero_count_;
  zero_exp_ = 0;
  while (i > 1) {
    ++zero_exp_;
    i >>= 1;
  }
  zero_rem_ = zero_count_ - (1u << zero_exp_);
}

bool FgkDecoder::TakeBit(unsigned bit) {
  // Between updates only the leaf for the unseen bytes weighs 0, and from there the bits belong to
  // an index: 8 bits for 256 or 255 unseen bytes, 7 for 128. At first that leaf is the root, so
  // the first byte has no path.
  if (At(at_).weight == 0) {
    const unsigned needed = zero_rem_ == 0 ? zero_exp_ : zero_exp_ + 1;
    index_bits_.push_back(bit);
    return index_bits_.size() >= needed;
  }
  at_ = bit ? At(at_).right_child : At(at_).left_child;
  // Only left_child tells a leaf, since the zero leaf's right_child leads to the next unseen byte.
  if (At(at_).left_child != -1) return false;
  return At(at_).weight != 0 || zero_count_ == 1;
}

int FgkDecoder::NthZero(unsigned n) {
  int node = zeros_;
  for (; n != 0 && At(node).right_child != -1; --n) node = At(node).right_child;
  return node;
}

int FgkDecoder::TakeByte() {
  int symbol = at_;
  if (At(at_).weight == 0) {
    unsigned n = 0;
    for (const unsigned bit : index_bits_) n = n << 1 | bit;
    symbol = NthZero(n);
  }
  index_bits_.clear();
  if (symbol >= kAlphabet) throw Malformed{};
  Update(symbol);
  // This has to follow Update, as the first byte seen gives the tree a new root.
  at_ = root_;
  return symbol;
}

void FgkDecoder::Update(int symbol) {
  int node = At(symbol).weight == 0 ? FirstSeen(symbol) : symbol;
  while (node != root_) {
    // MoveRight and Promote both work from the weight before the gain, so the increment comes
    // last.
    MoveRight(node);
    Promote(node);
    ++At(node).weight;
    node = At(node).parent;
  }
  ++At(root_).weight;
}

// Swaps `node` with the leader of its block (the block's rightmost), so
// that the weight it is about to gain keeps the order of weights.
void FgkDecoder::MoveRight(int node) {
  const int back = Leader(At(node).block);
  Node& fwd = At(node);
  if (node == back || fwd.parent == back || fwd.weight == 0) return;
  Node& bk = At(back);
  At(bk.right).left = node;
  if (fwd.left != -1) At(fwd.left).right = back;
  // If the two are neighbours, a plain exchange of links would make a node its own neighbour.
  int tmp = fwd.right;
  fwd.right = bk.right;
  if (tmp == back) {
    bk.right = node;
  } else {
    At(tmp).left = back;
    bk.right = tmp;
  }
  tmp = bk.left;
  bk.left = fwd.left;
  if (tmp == node) {
    fwd.left = back;
  } else {
    At(tmp).right = node;
    fwd.left = tmp;
  }
  Node& fwd_parent = At(fwd.parent);
  // Both child slots are found before the parents are swapped, which also serves two children of
  // one parent. The subtrees move along, as child links stay with their nodes.
  int* fwd_slot = fwd_parent.right_child == node ? &fwd_parent.right_child : &fwd_parent.left_child;
  Node& back_parent = At(bk.parent);
  int* back_slot =
      back_parent.right_child == back ? &back_parent.right_child : &back_parent.left_child;
  std::swap(fwd.parent, bk.parent);
  std::swap(*fwd_slot, *back_slot);
  Leader(fwd.block) = node;
}

// Moves `node`, its block's leader, into the block of the weight it is
// about to have.
void FgkDecoder::Promote(int node) {
  Node& n = At(node);
  const int right = n.right, left = n.left, block = n.block;
  if (n.weight == 0) return;
  if (left == n.right_child && n.left_child != -1 && At(n.left_child).weight == 0) {
    // The parent of the zero leaf: its right child has its weight already.
    if (n.weight + 1 == At(right).weight && right != root_) {
      FreeBlock(block);
      n.block = At(right).block;
      At(left).block = At(right).block;
    }
    return;
  }
  // The node beside the zero leaf keeps its block here: its parent weighs the same and gains one
  // in the same climb, so the case above settles the block for both if Promote reaches the parent.
  if (left == zeros_) return;
  if (At(left).block == block)
    Leader(block) = left;
  else
    FreeBlock(block);
  if (n.weight + 1 == At(right).weight && right != root_)
    n.block = At(right).block;
  else
    n.block = MakeBlock(node);
}

// A byte seen for the first time leaves the list of unseen bytes: a new
// inner node takes the zero leaf's place, with the zero leaf and the byte
// as its children.
int FgkDecoder::FirstSeen(int symbol) {
  Node& seen = At(symbol);
  if (zero_count_ == 1) {
    // The last unseen byte is the zero leaf itself and stays in its place, so no inner node is
    // needed.
    seen.right_child = -1;
    seen.block = At(seen.right).weight == 1 ? At(seen.right).block : MakeBlock(symbol);
    zeros_ = -1;
    return symbol;
  }
  const int zero = zeros_;
  if (free_node_ >= kNodes) throw Malformed{};
  const int inner = free_node_++;
  Node& in = At(inner);
  in.parent = At(zero).parent;
  in.right = At(zero).right;
  in.weight = 0;
  in.right_child = symbol;
  in.left = symbol;
  if (zero == root_) {
    root_ = inner;
    seen.block = MakeBlock(symbol);
    in.block = MakeBlock(inner);
  } else {
    At(in.right).left = inner;
    Node& parent = At(At(zero).parent);
    if (parent.right_child == zero)
      parent.right_child = inner;
    else
      parent.left_child = inner;
    // Both new nodes will weigh 1 after Update, so they join the right neighbour's block if its
    // weight is 1. Otherwise the inner node, the further right of the two, leads a new block.
    in.block = At(in.right).weight == 1 ? At(in.right).block : MakeBlock(inner);
    seen.block = in.block;
  }
  // RemoveZero reads the symbol's list links and may change zeros_, so the links are cleared and
  // the zero leaf attached only after it.
  RemoveZero(symbol);
  in.left_child = zeros_;
  seen.right = inner;
  seen.left = zeros_;
  seen.parent = inner;
  seen.left_child = -1;
  seen.right_child = -1;
  At(zeros_).parent = inner;
  At(zeros_).right = symbol;
  return symbol;
}

void FgkDecoder::RemoveZero(int node) {
  if (zero_count_ == 1) return;
  CountZeros();
  Node& n = At(node);
  // The first unseen byte is also the leaf in the tree, so the next one takes over as zeros_ and
  // FirstSeen links it in.
  if (n.left_child == -1) {
    zeros_ = At(zeros_).right_child;
    At(zeros_).left_child = -1;
  } else if (n.right_child == -1) {
    At(n.left_child).right_child = -1;
  } else {
    At(n.right_child).left_child = n.left_child;
    At(n.left_child).right_child = n.right_child;
  }
}

int FgkDecoder::MakeBlock(int leader) {
  const int block = free_block_;
  if (block < 0) throw Malformed{};
  free_block_ = next_free_[static_cast<size_t>(block)];
  leader_[static_cast<size_t>(block)] = leader;
  return block;
}

void FgkDecoder::FreeBlock(int block) {
  if (block < 0 || block >= kBlocks) throw Malformed{};
  next_free_[static_cast<size_t>(block)] = free_block_;
  free_block_ = block;
}

bool FgkDecoder::Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>* raw) {
  if (raw->empty()) return false;
  size_t made = 0;
  try {
    for (size_t i = 0; i < count; ++i)
      for (unsigned mask = 1; mask != 0x100; mask <<= 1) {
        if (!TakeBit((bytes[i] & mask) != 0)) continue;
        (*raw)[made++] = static_cast<uint8_t>(TakeByte());
        // The output must fill up within the last input byte, whose remaining bits are not looked
        // at. TakeByte has set at_ back to the root, ready for the next section.
        if (made == raw->size()) return i + 1 == count;
      }
  } catch (const Malformed&) {
  }
  return false;
}
