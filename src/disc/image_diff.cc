#include "disc/image_diff.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int64_t kChunk = int64_t{1} << 20;
constexpr int64_t kGap = 16;      // equal bytes folded into a literal run
constexpr int64_t kKey = 32;      // the bytes a place of the source is found by
constexpr int64_t kStride = 256;  // the source is indexed every kStride bytes
constexpr int64_t kMinMove = 64;  // the shortest copy from another place
constexpr int kIndexBits = 22;    // 4 Mi places: 32 MiB whatever the source

uint64_t Load(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

uint64_t KeyOf(const uint8_t* bytes) {
  uint64_t h = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < kKey; i += 8) h = (h ^ Load(bytes + i)) * 0xff51afd7ed558ccdu;
  return h ^ (h >> 29);
}

// Places of the source by the key of their kKey bytes: the newest wins a
// slot.  An entry holds 24 bits of the key above a 40-bit place.
class SourceIndex {
 public:
  explicit SourceIndex(bool used) : slots_(used ? size_t{1} << kIndexBits : 0, 0) {}
  void Add(int64_t place, const uint8_t* bytes) {
    const uint64_t key = KeyOf(bytes);
    slots_[Slot(key)] = (key >> 40) << 40 | static_cast<uint64_t>(place + 1);
  }
  // A place whose key is that of `bytes`, or -1.
  int64_t Find(const uint8_t* bytes) const {
    const uint64_t key = KeyOf(bytes), entry = slots_[Slot(key)];
    if (entry == 0 || entry >> 40 != key >> 40) return -1;
    return static_cast<int64_t>(entry & ((uint64_t{1} << 40) - 1)) - 1;
  }

 private:
  static size_t Slot(uint64_t key) { return static_cast<size_t>(key & ((1u << kIndexBits) - 1)); }
  std::vector<uint64_t> slots_;
};

class Differ {
 public:
  Differ(PatchSource& source, PatchSource& target, bool moves, DeltaSink& sink)
      : source_(source), target_(target), moves_(moves), sink_(sink), index_(moves) {}

  DiffCount Run() {
    std::vector<uint8_t> old_bytes(static_cast<size_t>(kChunk)), new_bytes(old_bytes.size());
    for (int64_t at = 0; at < target_.Size(); at += kChunk) {
      const int64_t n = std::min(kChunk, target_.Size() - at);
      const int64_t old_n = std::clamp<int64_t>(source_.Size() - at, 0, n);
      target_.Read(at, n, new_bytes.data());
      if (old_n > 0) source_.Read(at, old_n, old_bytes.data());
      target_crc_ = Crc32Of(target_crc_, new_bytes.data(), n);
      if (old_n > 0) source_crc_ = Crc32Of(source_crc_, old_bytes.data(), old_n);
      if (moves_)
        for (int64_t p = (at + kStride - 1) / kStride * kStride; p + kKey <= at + old_n;
             p += kStride)
          index_.Add(p, old_bytes.data() + (p - at));
      Chunk(at, new_bytes.data(), n, old_bytes.data(), old_n);
    }
    // The source's bytes after the target's end count in its CRC.
    for (int64_t at = std::max<int64_t>(target_.Size(), 0); at < source_.Size(); at += kChunk) {
      const int64_t n = std::min(kChunk, source_.Size() - at);
      source_.Read(at, n, old_bytes.data());
      source_crc_ = Crc32Of(source_crc_, old_bytes.data(), n);
    }
    sink_.Finish(source_crc_, target_crc_);
    return count_;
  }

  // One chunk of the target at `at`: the source's bytes at the same place
  // are `old_bytes` (`old_n` of them).
  void Chunk(int64_t at, const uint8_t* bytes, int64_t n, const uint8_t* old_bytes, int64_t old_n) {
    if (old_n == n && std::memcmp(bytes, old_bytes, static_cast<size_t>(n)) == 0) {
      sink_.Copy(at, bytes, n);
      return;
    }
    int64_t i = 0;
    while (i < n) {
      // The equal run from i.
      int64_t j = i;
      while (j < old_n && bytes[j] == old_bytes[j]) {
        if (j + 8 <= old_n && Load(bytes + j) == Load(old_bytes + j))
          j += 8;
        else if (bytes[j] == old_bytes[j])
          ++j;
      }
      if (j > i) {
        sink_.Copy(at + i, bytes + i, j - i);
        i = j;
        if (i == n) break;
      }
      // The different run from i: it ends before kGap equal bytes.
      int64_t end = i, same = 0;
      while (end < n && same < kGap) {
        if (end < old_n && bytes[end] == old_bytes[end]) {
          ++same;
        } else {
          same = 0;
        }
        ++end;
      }
      if (same >= kGap) end -= same;
      Different(bytes, i, end, old_bytes, old_n);
      i = end;
    }
  }

 private:
  // Target bytes [i, end) of a chunk differ from the source's at
  // their place: copies from elsewhere where the source has them, literal
  // bytes otherwise.
  void Different(const uint8_t* bytes, int64_t i, int64_t end, const uint8_t* old_bytes,
                 int64_t old_n) {
    ++count_.stretches;
    count_.differing += end - i;
    int64_t literal = i;
    if (moves_ && end - i >= kMinMove) {
      for (int64_t p = i; p + kKey <= end;) {
        const int64_t place = index_.Find(bytes + p);
        if (place < 0) {
          ++p;
          continue;
        }
        const int64_t length = MatchAt(place, bytes + p, end - p);
        if (length < kMinMove) {
          ++p;
          continue;
        }
        Literal(bytes, literal, p, old_bytes, old_n);
        sink_.Copy(place, bytes + p, length);
        count_.moved += length;
        p += length;
        literal = p;
      }
    }
    Literal(bytes, literal, end, old_bytes, old_n);
  }

  void Literal(const uint8_t* bytes, int64_t from, int64_t to, const uint8_t* old_bytes,
               int64_t old_n) {
    if (to <= from) return;
    sink_.Literal(bytes + from, to - from, old_bytes + from,
                  std::clamp<int64_t>(old_n - from, 0, to - from));
  }

  // How many of `bytes` (at most `count`) the source holds from `place`.
  int64_t MatchAt(int64_t place, const uint8_t* bytes, int64_t count) {
    count = std::min(count, source_.Size() - place);
    int64_t same = 0;
    while (same < count) {
      const int64_t n = std::min<int64_t>(count - same, static_cast<int64_t>(sizeof look_));
      source_.Read(place + same, n, look_);
      int64_t k = 0;
      while (k < n && look_[k] == bytes[same + k]) ++k;
      same += k;
      if (k < n) break;
    }
    return same;
  }

  PatchSource& source_;
  PatchSource& target_;
  bool moves_;
  DeltaSink& sink_;
  SourceIndex index_;
  DiffCount count_;
  uint32_t source_crc_ = 0, target_crc_ = 0;
  uint8_t look_[4096];
};

}  // namespace

void DiffStretch(PatchSource& source, PatchSource& target, int64_t at, const uint8_t* bytes,
                 int64_t count, const uint8_t* old_bytes, int64_t old_count, DeltaSink& sink) {
  Differ differ(source, target, false, sink);
  differ.Chunk(at, bytes, count, old_bytes, old_count);
}

DiffCount DiffFiles(PatchSource& source, PatchSource& target, bool moves, DeltaSink& sink) {
  Differ differ(source, target, moves, sink);
  return differ.Run();
}
