#include "disc/convert/file_sums.h"

#include <zlib.h>

#include <cstring>

#include "disc/image/sha1.h"

SumsOut::SumsOut(std::string name, std::vector<FileSums>* into)
    : name_(std::move(name)), into_(into) {
  md5_init(&md5_);
  sha1_init(&sha1_);
}

// The helpers' jobs use the members: none runs once this is gone.
SumsOut::~SumsOut() { Wait(); }

void SumsOut::Wait() {
  md5_core_.Wait();
  sha1_core_.Wait();
  crc_core_.Wait();
}

void SumsOut::Write(const uint8_t* bytes, int64_t count) {
  Wait();  // the helpers are done with the bytes before
  size_ += count;
  const size_t n = static_cast<size_t>(count);
  // The caller's bytes are its own again once this returns: the helpers sum
  // a copy, which costs a fraction of what summing it does.
  bytes_.resize(n);
  std::memcpy(bytes_.data(), bytes, n);
  md5_core_.Start([this, n] { md5_update(&md5_, n, bytes_.data()); });
  sha1_core_.Start([this, n] { sha1_update(&sha1_, n, bytes_.data()); });
  crc_core_.Start([this, n] { crc_ = static_cast<uint32_t>(crc32_z(crc_, bytes_.data(), n)); });
}

void SumsOut::Close() {
  Wait();
  uint8_t md5[MD5_DIGEST_SIZE], sha1[SHA1_DIGEST_SIZE];
  md5_digest(&md5_, sizeof md5, md5);
  sha1_digest(&sha1_, sizeof sha1, sha1);
  const uint8_t crc[4] = {static_cast<uint8_t>(crc_ >> 24), static_cast<uint8_t>(crc_ >> 16),
                          static_cast<uint8_t>(crc_ >> 8), static_cast<uint8_t>(crc_)};
  into_->push_back({name_, size_, HexOf(crc, 4), HexOf(md5, sizeof md5), HexOf(sha1, sizeof sha1)});
}
