#include "disc/patch/target_repeats.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kKeyBits = 18;
constexpr int kProbes = 16;  // earlier places with the key tried at most
// Bytes that repeat nothing (compressed or random data) are looked at ever
// more sparsely past the first 1024: one in 1 + misses / 64 of them, each
// byte copied taking four misses back.
constexpr int kMissShift = 6;
constexpr int64_t kMissesFirst = 1024;  // a sector's EDC/ECC is looked at whole

uint32_t KeyOf(const uint8_t* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, 6);
  return static_cast<uint32_t>((word * 0x9e3779b97f4a7c15u) >> (64 - kKeyBits));
}

}  // namespace

TargetRepeats::TargetRepeats()
    : ring_(static_cast<size_t>(kHeld)),
      last_(size_t{1} << kKeyBits, -1),
      prior_(static_cast<size_t>(kHeld), -1) {}

const TargetRepeats::Run* TargetRepeats::RunOf(int64_t held) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), held,
                             [](int64_t h, const Run& run) { return h < run.held; });
  if (it == runs_.begin()) return nullptr;
  --it;
  return held < it->held + it->size ? &*it : nullptr;
}

void TargetRepeats::Hold(int64_t at, const uint8_t* bytes, int64_t count) {
  for (int64_t k = 0; k < count; ++k) ring_[static_cast<size_t>((held_ + k) % kHeld)] = bytes[k];
  runs_.push_back({held_, at, count});
  held_ += count;
  while (!runs_.empty() && runs_.front().held + runs_.front().size <= held_ - kHeld)
    runs_.pop_front();
}

void TargetRepeats::Index(int64_t held, const uint8_t* bytes) {
  const uint32_t key = KeyOf(bytes);
  prior_[static_cast<size_t>(held % kHeld)] = last_[key];
  last_[key] = held;
}

void TargetRepeats::Split(int64_t at, const uint8_t* bytes, int64_t count,
                          std::vector<Piece>* pieces) {
  // A stretch longer than half of what is held goes in halves: its bytes
  // are held whole while it is split.
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(count - done, kHeld / 2);
    SplitHeld(at + done, bytes + done, n, pieces);
    done += n;
  }
}

void TargetRepeats::SplitHeld(int64_t at, const uint8_t* bytes, int64_t count,
                              std::vector<Piece>* pieces) {
  const int64_t first = held_;  // the stretch's first byte among those held
  Hold(at, bytes, count);
  const auto literal = [&](int64_t from, int64_t to) {
    if (to > from) pieces->push_back({to - from, -1});
  };
  int64_t p = 0, pending = 0;
  while (p + kShortest <= count) {
    int64_t best = 0, best_at = -1;
    int64_t candidate = last_[KeyOf(bytes + p)];
    // Where nothing repeats, the latest place with the key is enough.
    const int probes = misses_ > 4096 ? 1 : kProbes;
    for (int probe = 0; probe < probes && candidate >= 0 && candidate > held_ - kHeld; ++probe) {
      // Its first bytes first: most places with the key hold others.
      bool same_start = true;
      for (int64_t k = 0; k < kShortest && same_start; ++k)
        same_start = ring_[static_cast<size_t>((candidate + k) % kHeld)] == bytes[p + k];
      const Run* in = same_start ? RunOf(candidate) : nullptr;
      if (in) {
        // Its bytes, up to the end of its run (a run's next bytes are
        // another place of the target), and never past this stretch's end.
        const int64_t reach = std::min(in->held + in->size - candidate, count - p);
        int64_t same = 0;
        while (same < reach &&
               ring_[static_cast<size_t>((candidate + same) % kHeld)] == bytes[p + same])
          ++same;
        if (same > best) {
          best = same;
          best_at = in->at + (candidate - in->held);
        }
        if (same == reach) break;
      }
      candidate = prior_[static_cast<size_t>(candidate % kHeld)];
    }
    if (best < kShortest) {
      Index(first + p, bytes + p);
      p += 1 + (std::max<int64_t>(0, misses_++ - kMissesFirst) >> kMissShift);
      continue;
    }
    // Each byte copied outweighs four misses: a short copy now and then (a
    // sector's sync) in data that repeats nothing leaves them high.
    misses_ = std::max<int64_t>(0, misses_ - 4 * best);
    literal(pending, p);
    pieces->push_back({best, best_at});
    // The copied bytes are found again as well, each of the first of them
    // and then one in eight (a long run needs no more).
    for (int64_t k = 0; k < best && p + k + kShortest <= count; k += k < 64 ? 1 : 8)
      Index(first + p + k, bytes + p + k);
    p += best;
    pending = p;
  }
  literal(pending, count);
}
