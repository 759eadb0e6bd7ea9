#include "disc/patch/image_diff.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "disc/patch/target_repeats.h"
#include "io/progress.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kChunk = int64_t{1} << 16;
constexpr int64_t kGap = 16;           // equal bytes folded into a literal run
constexpr int64_t kKey = 16;           // the bytes a place of the source is found by
constexpr int64_t kStride = 256;       // the source is indexed every kStride bytes
constexpr int64_t kMinMove = 32;       // the shortest copy from another place
constexpr int64_t kResume = 8;         // the shortest copy that goes on near the same distance
constexpr int64_t kResumeWithin = 32;  // how far on it is sought
constexpr int64_t kDrift = 16;         // how far the distance may have moved (bytes put or taken)
constexpr int kIndexBits = 22;         // 4 Mi places: 32 MiB whatever the source
// In a raw image, text that moves by other than whole sectors meets a
// sector's header and EDC/ECC at other places in the two files: its
// distance then moves by what a sector holds besides its user data.
constexpr int64_t kSectorExtra = kRawSectorSize - kUserDataSize;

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
      : source_(source), target_(target), moves_(moves), sink_(sink), index_(moves) {
    if (moves && sink.TakesTargetCopies()) repeats_ = std::make_unique<TargetRepeats>();
  }

  DiffCount Run() {
    // Only a writer that needs every byte takes the files' CRCs.
    const bool crcs = sink_.NeedsAllBytes();
    std::vector<uint8_t> old_bytes(static_cast<size_t>(kChunk)), new_bytes(old_bytes.size());
    const progress::Scope progress_line("diff", target_.Size() + (moves_ ? source_.Size() : 0),
                                        true);
    // With moves, the whole source is indexed first: a block of the target
    // may come from anywhere in it, ahead of its place too (blocks
    // reordered).  Its CRC is taken on the way.
    bool source_crc_done = false;
    if (moves_) {
      for (int64_t at = 0; at < source_.Size(); at += kChunk) {
        const int64_t n = std::min(kChunk, source_.Size() - at);
        progress::Step(n);
        source_.Read(at, n, old_bytes.data());
        if (crcs) source_crc_ = Crc32Of(source_crc_, old_bytes.data(), n);
        for (int64_t p = (at + kStride - 1) / kStride * kStride; p + kKey <= at + n; p += kStride)
          index_.Add(p, old_bytes.data() + (p - at));
      }
      source_crc_done = true;
    }
    for (int64_t at = 0; at < target_.Size(); at += kChunk) {
      const int64_t n = std::min(kChunk, target_.Size() - at);
      progress::Step(n);
      const int64_t old_n = std::clamp<int64_t>(source_.Size() - at, 0, n);
      target_.Read(at, n, new_bytes.data());
      if (old_n > 0) source_.Read(at, old_n, old_bytes.data());
      if (crcs) {
        target_crc_ = Crc32Of(target_crc_, new_bytes.data(), n);
        if (old_n > 0 && !source_crc_done)
          source_crc_ = Crc32Of(source_crc_, old_bytes.data(), old_n);
      }
      Chunk(at, new_bytes.data(), n, old_bytes.data(), old_n);
    }
    // The source's bytes after the target's end count in its CRC.
    for (int64_t at = std::max<int64_t>(target_.Size(), 0);
         crcs && !source_crc_done && at < source_.Size(); at += kChunk) {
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
    chunk_ = n;
    chunk_at_ = at;
    if (old_n == n && std::memcmp(bytes, old_bytes, static_cast<size_t>(n)) == 0) {
      sink_.Copy(at, bytes, n);
      next_place_ = -1;
      return;
    }
    if (old_n == 0 || bytes[0] == old_bytes[0]) next_place_ = -1;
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
    int64_t literal = i, p = i;
    // A copy from elsewhere that reached the end of the chunk before goes
    // on as far as the source still matches.
    const int64_t follow = i == 0 ? next_place_ : -1;
    next_place_ = -1;
    if (follow >= 0) {
      const int64_t length = MatchAt(follow, bytes, end);
      if (length > 0) {
        sink_.Copy(follow, bytes, length);
        count_.moved += length;
        p = literal = length;
        if (length == chunk_) next_place_ = follow + length;
      }
    }
    if (moves_ && end - p >= kMinMove) {
      // After a copy from elsewhere, the bytes that follow are sought a
      // little further on at the same distance first: a moved raw sector
      // differs from its old self in a few bytes of its header and EDC/ECC.
      int64_t distance = 0;
      bool follows = false;
      for (; p < end;) {
        int64_t place = -1, length = 0, at = p;
        // The distance may have moved by what an edit put or took (a word
        // replaced by a longer one): the nearest distances are tried first.
        for (const int64_t moved : {int64_t{0}, -kSectorExtra, kSectorExtra}) {
          // Past another sector's header a copy must be longer to be taken:
          // text has short repeats at every distance.
          const int64_t within = kResumeWithin + (moved == 0 ? 0 : kSectorExtra);
          const int64_t shortest = moved == 0 ? kResume : kMinMove;
          for (int64_t q = p; follows && place < 0 && q < std::min(end, p + within); ++q)
            for (int64_t k = 0; k <= 2 * kDrift; ++k) {
              const int64_t near = q + distance + moved + (k + 1) / 2 * (k % 2 ? 1 : -1);
              if (near < 0 || near >= source_.Size() || SourceAt(near) != bytes[q]) continue;
              length = MatchAt(near, bytes + q, end - q);
              if (length >= shortest) {
                place = near;
                at = q;
                break;
              }
            }
        }
        if (place < 0) {
          follows = false;
          if (p + kKey > end) break;
          place = index_.Find(bytes + p);
          length = place < 0 ? 0 : MatchAt(place, bytes + p, end - p);
          if (length < kMinMove) {
            ++p;
            continue;
          }
        }
        // A copy found by the index starts at an indexed place: the bytes
        // before it there may match as well.
        while (!follows && at > literal && place > 0 && SourceAt(place - 1) == bytes[at - 1]) {
          --at;
          --place;
          ++length;
        }
        Literal(bytes, literal, at, old_bytes, old_n);
        sink_.Copy(place, bytes + at, length);
        count_.moved += length;
        p = at + length;
        literal = p;
        distance = place - at;
        follows = true;
        if (p == chunk_) next_place_ = place + length;
      }
    }
    Literal(bytes, literal, end, old_bytes, old_n);
  }

  // Target bytes [from, to) of the chunk that neither file had at hand:
  // what repeats the target's own new bytes is copied from them.
  void Literal(const uint8_t* bytes, int64_t from, int64_t to, const uint8_t* old_bytes,
               int64_t old_n) {
    if (to <= from) return;
    if (!repeats_) {
      sink_.Literal(bytes + from, to - from, old_bytes + from,
                    std::clamp<int64_t>(old_n - from, 0, to - from));
      return;
    }
    pieces_.clear();
    repeats_->Split(chunk_at_ + from, bytes + from, to - from, &pieces_);
    for (const TargetRepeats::Piece& piece : pieces_) {
      if (piece.from < 0)
        sink_.Literal(bytes + from, piece.size, old_bytes + from,
                      std::clamp<int64_t>(old_n - from, 0, piece.size));
      else
        sink_.TargetCopy(piece.from, bytes + from, piece.size);
      from += piece.size;
    }
  }

  // The source's byte at `at`, read through the block MatchAt keeps.
  uint8_t SourceAt(int64_t at) {
    if (at < look_at_ || at >= look_at_ + look_size_) {
      look_at_ = at / kLook * kLook;
      look_size_ = std::min(kLook, source_.Size() - look_at_);
      source_.Read(look_at_, look_size_, look_.data());
    }
    return look_[static_cast<size_t>(at - look_at_)];
  }

  // How many of `bytes` (at most `count`) the source holds from `place`,
  // read through a block kept from the last call.
  int64_t MatchAt(int64_t place, const uint8_t* bytes, int64_t count) {
    if (place < 0) return 0;
    count = std::min(count, source_.Size() - place);
    int64_t same = 0;
    while (same < count) {
      const int64_t at = place + same;
      if (at < look_at_ || at >= look_at_ + look_size_) {
        look_at_ = at / kLook * kLook;
        look_size_ = std::min(kLook, source_.Size() - look_at_);
        source_.Read(look_at_, look_size_, look_.data());
      }
      const int64_t from = at - look_at_;
      const int64_t n = std::min(count - same, look_size_ - from);
      int64_t k = 0;
      while (k < n && look_[static_cast<size_t>(from + k)] == bytes[same + k]) ++k;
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
  int64_t chunk_ = 0;                       // the bytes of the chunk compared
  int64_t chunk_at_ = 0;                    // the target's byte where it starts
  std::unique_ptr<TargetRepeats> repeats_;  // with moves, for a writer that takes them
  std::vector<TargetRepeats::Piece> pieces_;
  // Where a copy from elsewhere that ended the last chunk goes on in the
  // source; -1 when none did.
  int64_t next_place_ = -1;
  uint32_t source_crc_ = 0, target_crc_ = 0;
  static constexpr int64_t kLook = 65536;
  std::vector<uint8_t> look_ = std::vector<uint8_t>(static_cast<size_t>(kLook));
  int64_t look_at_ = -1, look_size_ = 0;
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
