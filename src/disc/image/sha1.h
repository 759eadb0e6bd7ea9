// SHA-1 (FIPS 180-4), which CHD files hold of their data and metadata:
// a checksum of the format, computed by nettle as its readers check it.
#pragma once

#include <nettle/sha1.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha1 {
 public:
  Sha1() { sha1_init(&context_); }
  void Add(const uint8_t* data, size_t size) { sha1_update(&context_, size, data); }
  // The digest of everything added; the object is used up.
  std::array<uint8_t, 20> Finish() {
    std::array<uint8_t, 20> digest{};
    sha1_digest(&context_, digest.size(), digest.data());
    return digest;
  }

 private:
  sha1_ctx context_{};
};

// Bytes (a digest) as lower-case hex, as DATs and CHD tools write them.
inline std::string HexOf(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}
