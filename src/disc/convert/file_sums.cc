#include "disc/convert/file_sums.h"

#include <zlib.h>

namespace {

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

SumsOut::SumsOut(std::string name, std::vector<FileSums>* into)
    : name_(std::move(name)), into_(into) {
  md5_init(&md5_);
  sha1_init(&sha1_);
}

void SumsOut::Write(const uint8_t* bytes, int64_t count) {
  size_ += count;
  const size_t n = static_cast<size_t>(count);
  // The bytes are the caller's until this returns: both helpers are done
  // with them by then.
  md5_core_.Start([this, n, bytes] { md5_update(&md5_, n, bytes); });
  sha1_core_.Start([this, n, bytes] { sha1_update(&sha1_, n, bytes); });
  crc_ = static_cast<uint32_t>(crc32_z(crc_, bytes, n));
  md5_core_.Wait();
  sha1_core_.Wait();
}

void SumsOut::Close() {
  uint8_t md5[MD5_DIGEST_SIZE], sha1[SHA1_DIGEST_SIZE];
  md5_digest(&md5_, sizeof md5, md5);
  sha1_digest(&sha1_, sizeof sha1, sha1);
  const uint8_t crc[4] = {static_cast<uint8_t>(crc_ >> 24), static_cast<uint8_t>(crc_ >> 16),
                          static_cast<uint8_t>(crc_ >> 8), static_cast<uint8_t>(crc_)};
  into_->push_back({name_, size_, Hex(crc, 4), Hex(md5, sizeof md5), Hex(sha1, sizeof sha1)});
}
