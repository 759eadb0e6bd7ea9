// The sums a DAT lists for a file (its size, CRC-32, MD5 and SHA-1), taken
// of bytes as a convert makes them, in one pass, without writing them.
#pragma once

#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disc/convert/convert_steps.h"
#include "disc/dat/dat_file.h"
#include "sector/helper_thread.h"

// A file's bytes summed as they are written: Write copies them and returns,
// and the MD5, the SHA-1 and the CRC-32 are taken on three helper cores
// while the caller reads the next ones.  Close adds the sums to `into`.
class SumsOut : public ByteOut {
 public:
  SumsOut(std::string name, std::vector<FileSums>* into);
  ~SumsOut() override;
  void Write(const uint8_t* bytes, int64_t count) override;
  void Close() override;

 private:
  void Wait();

  std::string name_;
  std::vector<FileSums>* into_;
  int64_t size_ = 0;
  uint32_t crc_ = 0;
  md5_ctx md5_;
  sha1_ctx sha1_;
  std::vector<uint8_t> bytes_;  // what the helpers sum
  Helper md5_core_, sha1_core_, crc_core_;
};

// Bytes written to two outs at once.  Close closes the first, and the second
// where this owns it.
class TeeOut : public ByteOut {
 public:
  TeeOut(std::unique_ptr<ByteOut> first, std::unique_ptr<ByteOut> second)
      : first_(std::move(first)), owned_(std::move(second)), second_(*owned_) {}
  TeeOut(std::unique_ptr<ByteOut> first, ByteOut& shared)
      : first_(std::move(first)), second_(shared) {}
  void Write(const uint8_t* bytes, int64_t count) override {
    first_->Write(bytes, count);
    second_.Write(bytes, count);
  }
  void Close() override {
    first_->Close();
    if (owned_) owned_->Close();
  }

 private:
  std::unique_ptr<ByteOut> first_, owned_;
  ByteOut& second_;
};
