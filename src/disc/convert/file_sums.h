// The sums a DAT lists for a file (its size, CRC-32, MD5 and SHA-1), taken
// of bytes as a convert makes them, in one pass, without writing them.
#pragma once

#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disc/convert/convert_steps.h"
#include "sector/helper_thread.h"

struct FileSums {
  std::string name;  // the file as a dump names it
  int64_t size = 0;
  std::string crc, md5, sha1;  // lower-case hex
};

// A file's bytes summed as they are written (MD5 and SHA-1 each on a helper
// core while this one takes the CRC-32); Close adds its sums to `into`.
class SumsOut : public ByteOut {
 public:
  SumsOut(std::string name, std::vector<FileSums>* into);
  void Write(const uint8_t* bytes, int64_t count) override;
  void Close() override;

 private:
  std::string name_;
  std::vector<FileSums>* into_;
  int64_t size_ = 0;
  uint32_t crc_ = 0;
  md5_ctx md5_;
  sha1_ctx sha1_;
  Helper md5_core_, sha1_core_;
};
