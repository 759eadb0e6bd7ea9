// The bytes of a file that holds tracks, as the disc has them: the file
// itself, or what a container of it decodes to (ECM).  Reads are random:
// a reader decodes only what is asked for.
#pragma once

#include <cstdint>
#include <memory>

#include "io/file_stream.h"

class TrackBytes {
 public:
  virtual ~TrackBytes() = default;
  virtual int64_t Size() const = 0;
  // `count` bytes from `at` (all inside Size()) into `bytes`.  Throws
  // EStreamError when the file cannot be read, EDiscError(BadInput) naming
  // the place for a container that is damaged there.
  virtual void Read(int64_t at, int64_t count, uint8_t* bytes) = 0;
  // The file itself, open (what an edit writes, and what identifies it).
  virtual TFileStreamMy& file() = 0;
};

// A plain file's bytes.
class FileBytes : public TrackBytes {
 public:
  explicit FileBytes(std::unique_ptr<TFileStreamMy> file) : file_(std::move(file)) {}
  int64_t Size() const override { return file_->Size(); }
  void Read(int64_t at, int64_t count, uint8_t* bytes) override {
    file_->ReadExactAt(at, bytes, count);
  }
  TFileStreamMy& file() override { return *file_; }

 private:
  std::unique_ptr<TFileStreamMy> file_;
};
