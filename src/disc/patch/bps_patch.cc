/*
 * Writes BPS patches from a stream of copy and literal runs, and applies them to a source to make
 * a target. The writer gathers adjoining runs into one action and puts it out when a run that does
 * not continue it arrives, or at the end. The reader checks the header, then replays the actions
 * through TargetOut and compares the target's CRC-32 last. Both sides keep one running offset for
 * source copies and one for target copies, which must move in step or later copies land elsewhere.
 */
#include "disc/patch/bps_patch.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <vector>

#include "disc/image/disc_error.h"
#include "disc/patch/source_cache.h"

namespace {

constexpr int64_t kFooter = 12;
constexpr int64_t kChunk = int64_t{1} << 20;

// Seven bits a byte, lowest first, the last byte marked by its high bit. The decrement after each
// further byte leaves a value only one spelling: 127 is ff, 128 is 00 80.
void PutNumber(PatchOut& out, uint64_t value) {
  for (;;) {
    const uint8_t low = value & 0x7f;
    value >>= 7;
    if (value == 0) {
      out.Byte(0x80 | low);
      return;
    }
    out.Byte(low);
    --value;
  }
}

class BpsWriter : public DeltaSink {
 public:
  BpsWriter(PatchOut& out, int64_t source_size, int64_t target_size, const std::string& metadata)
      : out_(out) {
    out_.Put(reinterpret_cast<const uint8_t*>("BPS1"), 4);
    PutNumber(out_, static_cast<uint64_t>(source_size));
    PutNumber(out_, static_cast<uint64_t>(target_size));
    PutNumber(out_, metadata.size());
    out_.Put(reinterpret_cast<const uint8_t*>(metadata.data()), metadata.size());
  }
  void Copy(int64_t source_offset, const uint8_t*, int64_t count) override {
    if (count <= 0) return;
    if (pending_ != Pending::Copy || source_offset != copy_from_ + pending_size_) {
      Flush();
      pending_ = Pending::Copy;
      copy_from_ = source_offset;
    }
    pending_size_ += count;
  }
  void Literal(const uint8_t* bytes, int64_t count, const uint8_t*, int64_t) override {
    if (count <= 0) return;
    // A run passes kChunk only by the bytes of its last call; the next call starts a new action,
    // so literal_ does not grow with the target.
    if (pending_ != Pending::Literal || pending_size_ >= kChunk) Flush();
    pending_ = Pending::Literal;
    literal_.insert(literal_.end(), bytes, bytes + count);
    pending_size_ += count;
  }
  bool TakesTargetCopies() const override { return true; }
  void TargetCopy(int64_t from, const uint8_t*, int64_t count) override {
    if (pending_ != Pending::TargetCopy || from != copy_from_ + pending_size_) {
      Flush();
      pending_ = Pending::TargetCopy;
      copy_from_ = from;
    }
    pending_size_ += count;
  }
  // The pending run must be out before the footer, and the patch's own CRC is taken after the
  // other two are put, since it covers them as well.
  void Finish(uint32_t source_crc, uint32_t target_crc) override {
    Flush();
    out_.Little(source_crc, 4);
    out_.Little(target_crc, 4);
    out_.Little(out_.crc(), 4);
    out_.Flush();
  }

 private:
  enum class Pending { None, Copy, Literal, TargetCopy };
  // Writes the action that the pending run makes.
  void Flush() {
    const int64_t count = pending_size_;
    if (pending_ == Pending::Literal) {
      PutNumber(out_, static_cast<uint64_t>(count - 1) << 2 | 1);
      out_.Put(literal_.data(), literal_.size());
      literal_.clear();
    } else if (pending_ == Pending::Copy && copy_from_ == at_) {
      // A source copy to its own place needs no offset and leaves relative_ alone, just as
      // ApplyActions does for kind 0.
      PutNumber(out_, static_cast<uint64_t>(count - 1) << 2 | 0);
    } else if (pending_ == Pending::Copy || pending_ == Pending::TargetCopy) {
      // SourceCopy and TargetCopy, each from where the last of its kind ended.
      const bool target = pending_ == Pending::TargetCopy;
      int64_t& relative = target ? target_relative_ : relative_;
      PutNumber(out_, static_cast<uint64_t>(count - 1) << 2 | (target ? 3 : 2));
      const int64_t delta = copy_from_ - relative;
      // The sign goes in the lowest bit, the distance above it: a step of -3 is 7, one of 100 is
      // 200.
      PutNumber(out_, static_cast<uint64_t>(delta < 0 ? -delta : delta) << 1 | (delta < 0));
      relative = copy_from_ + count;
    }
    at_ += count;
    pending_ = Pending::None;
    pending_size_ = 0;
  }

  PatchOut& out_;
  Pending pending_ = Pending::None;
  int64_t pending_size_ = 0, copy_from_ = 0;
  std::vector<uint8_t> literal_;
  // at_ counts the target bytes already put out as actions, not the pending ones, so inside Flush
  // it is the pending run's own place in the target.
  int64_t at_ = 0, relative_ = 0, target_relative_ = 0;
};

struct BpsHead {
  uint64_t source_size = 0, target_size = 0;
  uint32_t source_crc = 0, target_crc = 0;
  std::string metadata;
};

// The header and footer, the patch's own CRC checked.
BpsHead ReadHead(PatchBytes& patch) {
  uint8_t magic[4];
  if (patch.size() < 4 + 3 + kFooter) patch.Damaged("too short for a BPS patch");
  patch.Seek(0);
  patch.Read(magic, 4);
  if (std::memcmp(magic, "BPS1", 4) != 0) patch.Damaged("not a BPS patch");
  CheckOwnCrc(patch);
  BpsHead head;
  patch.Seek(patch.size() - kFooter);
  head.source_crc = static_cast<uint32_t>(patch.Little(4));
  head.target_crc = static_cast<uint32_t>(patch.Little(4));
  patch.Seek(4);
  head.source_size = TakeLinkedNumber(patch);
  head.target_size = TakeLinkedNumber(patch);
  const uint64_t metadata = TakeLinkedNumber(patch);
  if (metadata > static_cast<uint64_t>(patch.left() - kFooter))
    patch.Damaged("metadata past its end");
  // At most 4096 bytes of the text are kept and the Seek below passes over the rest: of 5000
  // bytes, 904 are skipped. That leaves the patch at its first action, where ReadBps takes the
  // position.
  head.metadata.resize(static_cast<size_t>(std::min<uint64_t>(metadata, 4096)));
  patch.Read(reinterpret_cast<uint8_t*>(head.metadata.data()),
             static_cast<int64_t>(head.metadata.size()));
  patch.Seek(patch.position() + static_cast<int64_t>(metadata - head.metadata.size()));
  patch.CheckTarget(head.target_size);
  return head;
}

// Where the target is made: a chunk kept until it is full, so that
// TargetCopy reads most bytes from memory.
class TargetOut {
 public:
  explicit TargetOut(PatchTarget& target) : target_(target), chunk_(static_cast<size_t>(kChunk)) {}
  int64_t at() const { return start_ + filled_; }
  // Covers only flushed bytes, so Flush has to come before it is read for the whole target.
  uint32_t crc() const { return crc_; }
  void Put(const uint8_t* bytes, int64_t count) {
    while (count > 0) {
      const int64_t n = std::min(count, kChunk - filled_);
      std::memcpy(chunk_.data() + filled_, bytes, static_cast<size_t>(n));
      filled_ += n;
      bytes += n;
      count -= n;
      if (filled_ == kChunk) Flush();
    }
  }
  // `count` bytes from `from` of the target made so far, overlapping the
  // bytes they make as a byte-by-byte copy does.
  void CopyFrom(int64_t from, int64_t count) {
    std::vector<uint8_t> piece;
    while (count > 0) {
      // No more is taken than exists between `from` and the end: with `from` 3 bytes back and a
      // count of 8, the rounds take 3, 3 and 2, repeating those 3 bytes. `from` must be below
      // at(), or n would be 0 and the loop would not end; ApplyActions checks this first.
      const int64_t n = std::min({count, at() - from, kChunk});
      piece.resize(static_cast<size_t>(n));
      if (from >= start_) {
        std::memcpy(piece.data(), chunk_.data() + (from - start_), static_cast<size_t>(n));
      } else {
        const int64_t flushed = std::min(n, start_ - from);
        target_.Get(from, flushed, piece.data());
        if (flushed < n)
          std::memcpy(piece.data() + flushed, chunk_.data(), static_cast<size_t>(n - flushed));
      }
      Put(piece.data(), n);
      from += n;
      count -= n;
    }
  }
  void Flush() {
    crc_ = Crc32Of(crc_, chunk_.data(), filled_);
    target_.Put(start_, chunk_.data(), filled_);
    start_ += filled_;
    filled_ = 0;
  }
  // `count` bytes of the source at the target's place (SourceRead): only
  // their CRC is taken here.
  void Same(const uint8_t* bytes, int64_t count) {
    // The bytes still in the chunk come before these in the target and in its CRC, and start_ is
    // the right place for these only once they are out.
    Flush();
    crc_ = Crc32Of(crc_, bytes, count);
    target_.Same(start_, bytes, count);
    start_ += count;
  }

 private:
  PatchTarget& target_;
  std::vector<uint8_t> chunk_;
  // start_ bytes have gone to target_; filled_ more wait in chunk_.
  int64_t start_ = 0, filled_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace

std::unique_ptr<DeltaSink> NewBpsWriter(PatchOut& out, int64_t source_size, int64_t target_size,
                                        const std::string& metadata) {
  return std::make_unique<BpsWriter>(out, source_size, target_size, metadata);
}

// The size is compared first, so a source of another size is not read for its CRC. A damaged patch
// throws from ReadHead rather than giving false.
bool BpsFits(PatchBytes& patch, PatchSource& source) {
  const BpsHead head = ReadHead(patch);
  return head.source_size == static_cast<uint64_t>(source.Size()) &&
         head.source_crc == Crc32OfSource(source);
}

namespace {

// Refuses (EDiscError(BadInput)) a file whose size (`sized`: the patch's
// source's) or CRC-32 `crc` is not that of the patch's source.
void RefuseSource(const BpsHead& head, bool sized, uint32_t crc, const PatchBytes& patch,
                  uint64_t size_now) {
  // `crc` is 0, not a real CRC, when the size is neither the source's nor the target's; the size
  // tests then keep it from being compared.
  if (sized && crc == head.source_crc) return;
  if (head.target_size == size_now && crc == head.target_crc)
    throw EDiscError(DiscFault::BadInput,
                     patch.name() + " is applied already: the file is the one it makes");
  if (!sized)
    throw EDiscError(DiscFault::BadInput, patch.name() + " is for a file of " +
                                              std::to_string(head.source_size) +
                                              " bytes, not one of " + std::to_string(size_now));
  throw EDiscError(DiscFault::BadInput, patch.name() + " is for a file whose CRC-32 is " +
                                            HexOf(head.source_crc) + ", not " + HexOf(crc));
}

PatchFacts ApplyActions(PatchBytes& patch, int64_t actions, const BpsHead& head,
                        PatchSource& source, PatchTarget& target);

}  // namespace

PatchFacts ReadBps(PatchBytes& patch, PatchSource& source, PatchTarget& target) {
  const BpsHead head = ReadHead(patch);
  const int64_t actions = patch.position();
  const uint64_t size_now = static_cast<uint64_t>(source.Size());
  const bool sized = head.source_size == size_now;
  // The file is read for its CRC where it may be the source, or the target
  // (the patch applied already): on a thread of its own while the patch is
  // applied where the file allows it, and what it finds said first.
  std::future<uint32_t> crc_later;
  if (sized && source.ReadsAtOnce()) {
    // The future's destructor waits for this thread, so the captured `source` is not used after
    // ReadBps has ended, even when an exception leaves it.
    crc_later = std::async(std::launch::async, [&source] { return Crc32OfSource(source); });
  } else {
    const uint32_t crc = sized || head.target_size == size_now ? Crc32OfSource(source) : 0;
    RefuseSource(head, sized, crc, patch, size_now);
  }
  try {
    PatchFacts facts = ApplyActions(patch, actions, head, source, target);
    // get() leaves the future invalid, so when this throws, the handler below does not ask it
    // again.
    if (crc_later.valid()) RefuseSource(head, sized, crc_later.get(), patch, size_now);
    return facts;
  } catch (const EDiscError&) {
    // A wrong source can fail in ways that look like a damaged patch, so its refusal goes ahead of
    // the error caught.
    if (crc_later.valid()) RefuseSource(head, sized, crc_later.get(), patch, size_now);
    throw;
  }
}

namespace {

// The actions of a BPS patch (from its byte `actions`) applied.
PatchFacts ApplyActions(PatchBytes& patch, int64_t actions, const BpsHead& head,
                        PatchSource& source, PatchTarget& target) {
  patch.Seek(actions);
  const int64_t end = patch.size() - kFooter, size = static_cast<int64_t>(head.target_size);
  TargetOut out(target);
  SourceCache cached(source);
  int64_t source_relative = 0, target_relative = 0;
  std::vector<uint8_t> piece;
  while (patch.position() < end) {
    const uint64_t action = TakeLinkedNumber(patch);
    // The two low bits are the kind, the rest the length less one: 17 is kind 1 with 5 bytes. At
    // most 62 bits remain after the shift, so adding one cannot overflow.
    const int64_t length = static_cast<int64_t>(action >> 2) + 1;
    if (length > size - out.at()) patch.Damaged("an action past the target's end");
    const int kind = static_cast<int>(action & 3);
    if (kind == 1) {
      if (length > end - patch.position()) patch.Damaged("an action past its end");
      for (int64_t done = 0; done < length;) {
        const int64_t n = std::min(length - done, kChunk);
        piece.resize(static_cast<size_t>(n));
        patch.Read(piece.data(), n);
        out.Put(piece.data(), n);
        done += n;
      }
      continue;
    }
    int64_t from = out.at();
    if (kind >= 2) {
      const uint64_t number = TakeLinkedNumber(patch);
      const int64_t delta = static_cast<int64_t>(number >> 1) * ((number & 1) ? -1 : 1);
      int64_t& relative = kind == 2 ? source_relative : target_relative;
      relative += delta;
      from = relative;
      relative += length;
    }
    if (kind == 3) {
      // Only the start must lie in what is already made: a length that reaches past at() is a
      // repeat, which CopyFrom produces as it goes.
      if (from < 0 || from >= out.at()) patch.Damaged("a copy from outside the target made");
      out.CopyFrom(from, length);
      continue;
    }
    // SourceRead is checked here too: its `from` is the target's place, which may lie past the end
    // of a shorter source.
    if (from < 0 || length > source.Size() - from) patch.Damaged("a copy from outside the source");
    // The source's bytes at their own place are the target's as they stand.
    const bool same_place = from == out.at();
    for (int64_t done = 0; done < length;) {
      const int64_t n = std::min(length - done, kChunk);
      piece.resize(static_cast<size_t>(n));
      cached.Read(from + done, n, piece.data());
      if (same_place)
        out.Same(piece.data(), n);
      else
        out.Put(piece.data(), n);
      done += n;
    }
  }
  out.Flush();
  // The length check in the loop keeps the actions from making too much, so a difference here
  // means too little.
  if (out.at() != size) patch.Damaged("its actions make fewer bytes than its target has");
  if (out.crc() != head.target_crc) patch.Damaged("the target's CRC-32 does not match");
  PatchFacts facts;
  facts.target_size = size;
  facts.description = head.metadata;
  return facts;
}

}  // namespace
