// One CHD hunk decoded from arbitrary bytes by each codec: no crash, never
// a byte written past the hunk, and a failure always says why.  The first
// byte picks the codec, the second the hunk's size (frames of a CD hunk,
// or 256-byte steps).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc/image/chd_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  constexpr ChdCodec kCodecs[] = {ChdCodec::Zlib,   ChdCodec::Lzma,   ChdCodec::Zstd,
                                  ChdCodec::Flac,   ChdCodec::Huff,   ChdCodec::CdZlib,
                                  ChdCodec::CdLzma, ChdCodec::CdZstd, ChdCodec::CdFlac};
  const ChdCodec codec = kCodecs[data[0] % 9];
  const bool cd = data[0] % 9 >= 5;
  const size_t out_size = cd ? (data[1] % 8 + 1) * size_t{2448} : (data[1] + size_t{1}) * 256;
  // A guard after the hunk: a decoder that writes past it is caught.
  std::vector<uint8_t> out(out_size + 64, 0xA5);
  std::string error;
  if (!DecodeChdHunk(codec, data + 2, size - 2, out.data(), out_size, &error) && error.empty())
    std::abort();
  for (size_t i = out_size; i < out.size(); ++i)
    if (out[i] != 0xA5) std::abort();
  return 0;
}
