/*
 * Appends the target to one file through a buffer, with any part made so far readable again.
 * Target bytes before `written_` are in `out_` and the rest in `held_`, so the tail reaches the
 * file only if Flush runs after the last Put.
 */
#include "disc/patch/written_target.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

WrittenTarget::WrittenTarget(TFileStreamMy& out) : out_(out) {
  held_.reserve(static_cast<size_t>(kBuffer));
}

void WrittenTarget::Put(int64_t offset, const uint8_t* bytes, int64_t count) {
  if (offset != made())
    throw std::logic_error("a patch's target written out of order: byte " + std::to_string(offset) +
                           " after " + std::to_string(made()));
  if (count <= 0) return;
  // A large piece goes straight to the file: one copy less.
  if (count >= kBuffer) {
    // The held bytes come earlier in the target, so they must reach the file first.
    Flush();
    Write(bytes, count);
    return;
  }
  if (static_cast<int64_t>(held_.size()) + count > kBuffer) Flush();
  held_.insert(held_.end(), bytes, bytes + count);
}

void WrittenTarget::Get(int64_t offset, int64_t count, uint8_t* bytes) {
  // Subtracting keeps a huge `count` from overflowing `offset + count`.
  if (offset < 0 || count < 0 || count > made() - offset)
    throw std::logic_error("a patch's target read past what it made");
  if (offset < written_) {
    // A range may straddle both places: with 100 bytes written and 20 held, 15 bytes from 90 are
    // 10 from the file and 5 from the buffer.
    const int64_t n = std::min(count, written_ - offset);
    out_.ReadExactAt(offset, bytes, n);
    moved_ = true;
    offset += n;
    bytes += n;
    count -= n;
  }
  if (count > 0) std::memcpy(bytes, held_.data() + (offset - written_), static_cast<size_t>(count));
}

void WrittenTarget::Flush() {
  if (held_.empty()) return;
  Write(held_.data(), static_cast<int64_t>(held_.size()));
  held_.clear();
}

void WrittenTarget::Write(const uint8_t* bytes, int64_t count) {
  // A read at a place leaves the file's position anywhere.
  if (moved_) out_.SetPosition(written_);
  moved_ = false;
  out_.WriteExact(bytes, count);
  written_ += count;
}
