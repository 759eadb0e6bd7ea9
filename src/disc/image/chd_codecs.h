// The codecs of CHD hunks, each a call into its library (zlib, liblzma,
// libzstd, libFLAC; CHD's own Huffman code for `huff`): a compressed hunk is outside input, so each
// decodes into a buffer of the size the hunk must have and fails when the data gives more or fewer
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A codec by the FourCC a CHD header names it with.
enum class ChdCodec { None, Zlib, Lzma, Zstd, Flac, Huff, CdZlib, CdLzma, CdZstd, CdFlac, Other };

ChdCodec ChdCodecOf(uint32_t fourcc);
// The FourCC of a codec's name ("cdlz").
uint32_t ChdFourCc(const char* name);
// "cdlz" and the like, for lines.
std::string FourCcName(uint32_t fourcc);

// The coders one thread uses for the hunks it codes one after another,
// each reset for the next: a coder made and freed for every hunk gave its
// memory back to the kernel, which faulted it in and cleared it again
// (most of a CHD's encoding time).  Not shared between threads.
class ChdCoders {
 public:
  ChdCoders();
  ~ChdCoders();
  ChdCoders(const ChdCoders&) = delete;
  ChdCoders& operator=(const ChdCoders&) = delete;
  // From now on LZMA encodes at its slowest and smallest (for the few
  // hunks a child holds).
  void SetThorough(bool thorough);
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Decodes `size` bytes at `in` with `codec` into exactly `out_size` bytes
// at `out`.  False with *error saying what is wrong (data that ends early,
// gives too much, or is not of the codec).  The CD codecs rebuild each
// frame (2352 bytes of sector, 96 of subcode) and the sync and ECC of the
// sectors the hunk marks.
// `coders`: the calling thread's, or null for coders of this hunk alone.
bool DecodeChdHunk(ChdCodec codec, const uint8_t* in, size_t size, uint8_t* out, size_t out_size,
                   std::string* error, ChdCoders* coders = nullptr);

// Encodes a hunk of `size` bytes with `codec` (zlib, lzma, flac and their CD
// forms) into *out, as DecodeChdHunk reads it back.  False when the codec
// cannot (FLAC of a size that is not whole samples) or its library fails.
bool EncodeChdHunk(ChdCodec codec, const uint8_t* in, size_t size, std::vector<uint8_t>* out,
                   ChdCoders* coders = nullptr);

// The CRC-16 a CHD's map holds of each hunk and of itself: CCITT, from
// `crc` (0xFFFF to begin), bits high first.
uint16_t ChdCrc16(uint16_t crc, const uint8_t* data, size_t size);
