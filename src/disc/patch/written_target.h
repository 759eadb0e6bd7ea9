// The file a patch makes, written to a new file as its reader makes it, in
// order: for the readers that make their target from its first byte to its
// last (VCDIFF, BPS), so that the source is read once and nothing of the
// target is held but a buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "disc/patch/patch_stream.h"

class WrittenTarget : public PatchTarget {
 public:
  // `out` is new and empty; the bytes reach it by Flush at the latest.
  explicit WrittenTarget(TFileStreamMy& out);
  // `offset` is where the bytes made so far end: a reader that puts in any
  // other order cannot make its target here (std::logic_error).  Throws
  // EStreamError.
  void Put(int64_t offset, const uint8_t* bytes, int64_t count) override;
  // Bytes made so far.  Throws EStreamError.
  void Get(int64_t offset, int64_t count, uint8_t* bytes) override;
  // The source's bytes are the target's here: written as they stand.
  void Same(int64_t offset, const uint8_t* bytes, int64_t count) override {
    Put(offset, bytes, count);
  }
  // Writes what the buffer holds.  Throws EStreamError.
  void Flush();
  int64_t made() const { return written_ + static_cast<int64_t>(held_.size()); }

  static constexpr int64_t kBuffer = int64_t{1} << 20;

 private:
  void Write(const uint8_t* bytes, int64_t count);

  TFileStreamMy& out_;
  bool moved_ = false;   // read since the last write
  int64_t written_ = 0;  // the bytes out_ holds; held_ follows them
  std::vector<uint8_t> held_;
};
