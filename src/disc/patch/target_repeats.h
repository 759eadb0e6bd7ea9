// Where new bytes of a target repeat new bytes it had before (a phrase said
// again, a run, a block of a file added twice): each stretch a diff found no
// source bytes for is split into literal pieces and copies of the target's
// own earlier bytes, which VCDIFF and BPS can both express.  The bytes of
// the last stretches are held (1 MiB), so memory is bounded whatever the
// target; the work is a few probes a byte.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class TargetRepeats {
 public:
  struct Piece {
    int64_t size;
    int64_t from;  // the target's byte it copies from; -1: literal
  };
  TargetRepeats();
  // Splits the stretch `bytes` (`count` bytes, the target's from `at`,
  // after every stretch given before) into pieces, in order.
  void Split(int64_t at, const uint8_t* bytes, int64_t count, std::vector<Piece>* pieces);

  static constexpr int64_t kHeld = int64_t{1} << 20;
  static constexpr int64_t kShortest = 6;  // the shortest copy: shorter costs more than it saves

 private:
  struct Run {
    int64_t held;  // its first byte's number among all bytes held
    int64_t at;    // its first byte's place in the target
    int64_t size;
  };
  void SplitHeld(int64_t at, const uint8_t* bytes, int64_t count, std::vector<Piece>* pieces);
  void Hold(int64_t at, const uint8_t* bytes, int64_t count);
  void Index(int64_t held, const uint8_t* bytes);
  const Run* RunOf(int64_t held) const;

  std::vector<uint8_t> ring_;   // byte `held` at held % kHeld
  std::vector<int64_t> last_;   // by key: the last byte held with it, or -1
  std::vector<int64_t> prior_;  // by held % kHeld: the byte before with its key
  std::deque<Run> runs_;
  int64_t held_ = 0;    // bytes held so far
  int64_t misses_ = 0;  // places looked at in vain lately, in this stretch and before
};
