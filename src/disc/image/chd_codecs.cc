#include "disc/image/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "disc/image/chd_format.h"
#include "disc/image/chd_huffman.h"
#include "sector/edc_ecc.h"
#include "sector/sector_format.h"

namespace {

constexpr size_t kFrame = kChdFrameBytes, kSectorBytes = kRawSectorSize,
                 kSubcode = kChdSubcodeBytes;

constexpr uint32_t Tag(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

struct ZlibState {
  z_stream stream{};
  bool inflating = false, deflating = false;
  ~ZlibState() {
    if (inflating) inflateEnd(&stream);
    if (deflating) deflateEnd(&stream);
  }
};
struct LzmaState {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~LzmaState() { lzma_end(&stream); }
};

}  // namespace

struct ChdCoders::State {
  ZlibState inflater, deflater;
  LzmaState lzma_decoder, lzma_encoder;
  bool thorough = false;
};

ChdCoders::ChdCoders() : state_(std::make_unique<State>()) {}
ChdCoders::~ChdCoders() = default;
void ChdCoders::SetThorough(bool thorough) { state_->thorough = thorough; }

namespace {

using Coders = ChdCoders::State;

// Raw deflate, as CHD stores it (no zlib header).
bool Inflate(ZlibState& inflater, const uint8_t* in, size_t size, uint8_t* out, size_t out_size,
             std::string* error) {
  z_stream& stream = inflater.stream;
  if (inflater.inflating ? inflateReset(&stream) != Z_OK
                         : inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    *error = "zlib cannot start";
    return false;
  }
  inflater.inflating = true;
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(out_size);
  const int result = inflate(&stream, Z_FINISH);
  const size_t made = out_size - stream.avail_out;
  if ((result != Z_STREAM_END && result != Z_OK && result != Z_BUF_ERROR) || made != out_size) {
    *error = "deflate data that gives " + std::to_string(made) + " of " + std::to_string(out_size) +
             " bytes";
    return false;
  }
  return true;
}

// Raw LZMA (LZMA1, lc 3, lp 0, pb 2), no header and no end mark: the hunk's
// size ends it.
// A CHD's LZMA hunk: raw LZMA1 of the properties its readers assume (lc 3,
// lp 0, pb 2), a dictionary as large as the hunk (no match reaches
// further), at `preset`.
lzma_options_lzma ChdLzmaOptions(uint32_t preset, size_t hunk) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, preset);
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<uint32_t>(hunk));
  return options;
}

bool Unlzma(LzmaState& decoder, const uint8_t* in, size_t size, uint8_t* out, size_t out_size,
            std::string* error) {
  lzma_options_lzma options = ChdLzmaOptions(9, out_size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // liblzma keeps a stream's memory when it is started again.
  lzma_stream& stream = decoder.stream;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
    *error = "liblzma cannot start";
    return false;
  }
  stream.next_in = in;
  stream.avail_in = size;
  stream.next_out = out;
  stream.avail_out = out_size;
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK && stream.avail_out > 0) {
    const size_t before = stream.avail_out + stream.avail_in;
    result = lzma_code(&stream, stream.avail_in > 0 ? LZMA_RUN : LZMA_FINISH);
    if (stream.avail_out + stream.avail_in == before) break;  // no progress
  }
  const size_t made = out_size - stream.avail_out;
  if ((result != LZMA_OK && result != LZMA_STREAM_END) || made != out_size) {
    *error = "LZMA data that gives " + std::to_string(made) + " of " + std::to_string(out_size) +
             " bytes";
    return false;
  }
  return true;
}

bool Unzstd(const uint8_t* in, size_t size, uint8_t* out, size_t out_size, std::string* error) {
  ZSTD_DStream* stream = ZSTD_createDStream();
  if (!stream) {
    *error = "libzstd cannot start";
    return false;
  }
  ZSTD_inBuffer input{in, size, 0};
  ZSTD_outBuffer output{};
  output.dst = out;
  output.size = out_size;
  size_t result = 0;
  while (output.pos < out_size && input.pos < size) {
    result = ZSTD_decompressStream(stream, &output, &input);
    if (ZSTD_isError(result)) break;
  }
  ZSTD_freeDStream(stream);
  if (ZSTD_isError(result) || output.pos != out_size) {
    *error = "zstd data that gives " + std::to_string(output.pos) + " of " +
             std::to_string(out_size) + " bytes";
    return false;
  }
  return true;
}

// FLAC frames of 16-bit stereo samples at 44.1 kHz without a stream header
// (CHD gives none: the hunk's size says the rest): a STREAMINFO is made up
// for the decoder, and the samples come out big-endian, as CHD keeps audio.
struct FlacInput {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  uint8_t* out = nullptr;
  size_t out_size = 0, made = 0;
  bool big_endian = true;
  bool overflow = false;
};

FLAC__StreamDecoderReadStatus FlacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                       size_t* bytes, void* data) {
  auto* input = static_cast<FlacInput*>(data);
  const size_t n = std::min(*bytes, input->bytes.size() - input->at);
  std::memcpy(buffer, input->bytes.data() + input->at, n);
  input->at += n;
  *bytes = n;
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FlacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const samples[], void* data) {
  auto* input = static_cast<FlacInput*>(data);
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16)
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    for (unsigned c = 0; c < 2; ++c) {
      if (input->made + 2 > input->out_size) {
        input->overflow = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
      }
      const auto value = static_cast<uint16_t>(samples[c][i]);
      const uint8_t high = static_cast<uint8_t>(value >> 8), low = static_cast<uint8_t>(value);
      input->out[input->made++] = input->big_endian ? high : low;
      input->out[input->made++] = input->big_endian ? low : high;
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus FlacTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                       void* data) {
  *offset = static_cast<FlacInput*>(data)->at;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// The block size the FLAC frames of a hunk of `bytes` (whole frames with
// their subcode, for the CD codec) are said to have: a reader makes up its
// stream header with it, and a writer cuts its frames by it, as chdman does
// (2352 samples for a hunk of 8 CD frames).
uint32_t FlacBlockSize(size_t bytes, bool cd) {
  if (cd) bytes = bytes / kFrame * kSectorBytes;
  uint32_t block = static_cast<uint32_t>(bytes / 4);
  while (block > (cd ? kSectorBytes : 2048)) block /= 2;
  return block;
}

// Decodes FLAC frames into `out_size` bytes; *used is how many of `size`
// bytes they took.
bool Unflac(const uint8_t* in, size_t size, uint8_t* out, size_t out_size, bool big_endian, bool cd,
            size_t* used, std::string* error) {
  FlacInput input;
  const uint32_t block = FlacBlockSize(cd ? out_size / kSectorBytes * kFrame : out_size, cd);
  // "fLaC", a last-block header of STREAMINFO (34 bytes): block sizes,
  // frame sizes unknown, 44100 Hz, 2 channels, 16 bits, samples unknown.
  const uint8_t head[] = {'f',
                          'L',
                          'a',
                          'C',
                          0x80,
                          0,
                          0,
                          34,
                          static_cast<uint8_t>(block >> 8),
                          static_cast<uint8_t>(block),
                          static_cast<uint8_t>(block >> 8),
                          static_cast<uint8_t>(block),
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0x0A,
                          0xC4,
                          0x42,
                          0xF0,
                          0,
                          0,
                          0,
                          0};
  constexpr size_t kMd5 = 16;  // none: zeros
  input.bytes.assign(sizeof head + kMd5 + size, 0);
  std::memcpy(input.bytes.data(), head, sizeof head);
  if (size > 0) std::memcpy(input.bytes.data() + sizeof head + kMd5, in, size);
  input.out = out;
  input.out_size = out_size;
  input.big_endian = big_endian;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (!decoder) {
    *error = "libFLAC cannot start";
    return false;
  }
  FLAC__stream_decoder_set_md5_checking(decoder, false);
  bool ok = FLAC__stream_decoder_init_stream(decoder, FlacRead, nullptr, FlacTell, nullptr, nullptr,
                                             FlacWrite, nullptr, FlacError,
                                             &input) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
  while (ok && input.made < out_size) {
    if (!FLAC__stream_decoder_process_single(decoder)) ok = false;
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED) break;
  }
  FLAC__uint64 position = 0;
  if (ok && !FLAC__stream_decoder_get_decode_position(decoder, &position)) ok = false;
  FLAC__stream_decoder_delete(decoder);
  const size_t header = input.bytes.size() - size;
  if (ok && (position < header || position - header > size)) ok = false;
  *used = ok ? static_cast<size_t>(position - header) : 0;
  if (!ok || input.overflow || input.made != out_size) {
    *error = "FLAC data that gives " + std::to_string(input.made) + " of " +
             std::to_string(out_size) + " bytes";
    return false;
  }
  return true;
}

// Bytes in a Huffman code of their own, which comes first.
bool Unhuff(const uint8_t* in, size_t size, uint8_t* out, size_t out_size, std::string* error) {
  ChdBits bits(in, size);
  ChdHuffman code(256, 16);
  if (!code.ImportCoded(bits)) {
    *error = "Huffman data whose code is damaged";
    return false;
  }
  for (size_t i = 0; i < out_size; ++i) {
    const int value = code.Decode(bits);
    if (value < 0) {
      *error = "Huffman data with no code at byte " + std::to_string(i);
      return false;
    }
    out[i] = static_cast<uint8_t>(value);
  }
  if (bits.overrun) {
    *error = "Huffman data that ends before its " + std::to_string(out_size) + " bytes";
    return false;
  }
  return true;
}

bool DecodeBase(Coders& coders, ChdCodec codec, const uint8_t* in, size_t size, uint8_t* out,
                size_t out_size, std::string* error) {
  switch (codec) {
    case ChdCodec::Zlib:
    case ChdCodec::CdZlib: return Inflate(coders.inflater, in, size, out, out_size, error);
    case ChdCodec::Lzma:
    case ChdCodec::CdLzma: return Unlzma(coders.lzma_decoder, in, size, out, out_size, error);
    case ChdCodec::Zstd:
    case ChdCodec::CdZstd: return Unzstd(in, size, out, out_size, error);
    case ChdCodec::Huff: return Unhuff(in, size, out, out_size, error);
    case ChdCodec::Flac: {
      // The plain FLAC codec says the byte order first: 'L' or 'B'.
      if (size < 1 || (in[0] != 'L' && in[0] != 'B')) {
        *error = "FLAC data without its byte order";
        return false;
      }
      size_t used = 0;
      return Unflac(in + 1, size - 1, out, out_size, in[0] == 'B', false, &used, error);
    }
    default: *error = "a codec that is not read"; return false;
  }
}

// A CD hunk: a bit a frame (sync and ECC to rebuild), the sectors'
// compressed length, the sectors by the codec, the subcode by its own.
bool DecodeCd(Coders& coders, ChdCodec codec, const uint8_t* in, size_t size, uint8_t* out,
              size_t out_size, std::string* error) {
  const size_t frames = out_size / kFrame;
  if (frames == 0 || frames * kFrame != out_size) {
    *error = "a CD hunk of " + std::to_string(out_size) + " bytes, not whole frames";
    return false;
  }
  std::vector<uint8_t> sectors(frames * kSectorBytes), subcode(frames * kSubcode);
  const auto interleave = [&] {
    for (size_t f = 0; f < frames; ++f) {
      std::memcpy(out + f * kFrame, sectors.data() + f * kSectorBytes, kSectorBytes);
      std::memcpy(out + f * kFrame + kSectorBytes, subcode.data() + f * kSubcode, kSubcode);
    }
  };
  if (codec == ChdCodec::CdFlac) {
    // Audio: the samples in FLAC, where their frames end the subcode in
    // deflate; no sector is marked.
    size_t used = 0;
    if (!Unflac(in, size, sectors.data(), sectors.size(), true, true, &used, error) ||
        !Inflate(coders.inflater, in + used, size - used, subcode.data(), subcode.size(), error))
      return false;
    interleave();
    return true;
  }
  const size_t length_bytes = out_size < 65536 ? 2 : 3, ecc_bytes = (frames + 7) / 8;
  const size_t header = ecc_bytes + length_bytes;
  if (size < header) {
    *error = "a CD hunk shorter than its header";
    return false;
  }
  size_t base = size_t{in[ecc_bytes]} << 8 | in[ecc_bytes + 1];
  if (length_bytes > 2) base = base << 8 | in[ecc_bytes + 2];
  if (base > size - header) {
    *error = "a CD hunk whose sectors' length passes its end";
    return false;
  }
  const ChdCodec subcode_codec = codec == ChdCodec::CdZstd ? ChdCodec::Zstd : ChdCodec::Zlib;
  if (!DecodeBase(coders, codec, in + header, base, sectors.data(), sectors.size(), error) ||
      !DecodeBase(coders, subcode_codec, in + header + base, size - header - base, subcode.data(),
                  subcode.size(), error))
    return false;
  interleave();
  for (size_t f = 0; f < frames; ++f) {
    uint8_t* frame = out + f * kFrame;
    if ((in[f / 8] & (1u << (f % 8))) == 0) continue;
    // Its sync, and its P and Q parity (over a Mode 2 sector, with its
    // header read as zeros).
    std::memcpy(frame, kSyncPattern, kSyncSize);
    const bool mode2 = frame[kModeByte] == 2;
    uint8_t p[kEccPSize], q[kEccQSize];
    ComputeP(frame, mode2, p);
    ComputeQ(frame, mode2, p, q);
    std::memcpy(frame + kEccPOffset, p, sizeof p);
    std::memcpy(frame + kEccQOffset, q, sizeof q);
  }
  return true;
}

}  // namespace

uint32_t ChdFourCc(const char* name) {
  uint32_t fourcc = 0;
  for (int i = 0; i < 4; ++i) fourcc = fourcc << 8 | static_cast<uint8_t>(name[i]);
  return fourcc;
}

ChdCodec ChdCodecOf(uint32_t fourcc) {
  switch (fourcc) {
    case 0: return ChdCodec::None;
    case Tag("zlib"): return ChdCodec::Zlib;
    case Tag("lzma"): return ChdCodec::Lzma;
    case Tag("zstd"): return ChdCodec::Zstd;
    case Tag("flac"): return ChdCodec::Flac;
    case Tag("huff"): return ChdCodec::Huff;
    case Tag("cdzl"): return ChdCodec::CdZlib;
    case Tag("cdlz"): return ChdCodec::CdLzma;
    case Tag("cdzs"): return ChdCodec::CdZstd;
    case Tag("cdfl"): return ChdCodec::CdFlac;
    default: return ChdCodec::Other;
  }
}

std::string FourCcName(uint32_t fourcc) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(fourcc >> shift);
    name += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return name;
}

bool DecodeChdHunk(ChdCodec codec, const uint8_t* in, size_t size, uint8_t* out, size_t out_size,
                   std::string* error, ChdCoders* coders) {
  ChdCoders own;
  Coders& use = coders ? coders->state() : own.state();
  switch (codec) {
    case ChdCodec::CdZlib:
    case ChdCodec::CdLzma:
    case ChdCodec::CdZstd:
    case ChdCodec::CdFlac: return DecodeCd(use, codec, in, size, out, out_size, error);
    default: return DecodeBase(use, codec, in, size, out, out_size, error);
  }
}

namespace {

bool Deflate(ZlibState& deflater, const uint8_t* in, size_t size, std::vector<uint8_t>* out) {
  z_stream& stream = deflater.stream;
  if (deflater.deflating ? deflateReset(&stream) != Z_OK
                         : deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                        Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  deflater.deflating = true;
  out->resize(deflateBound(&stream, static_cast<uLong>(size)));
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out->data();
  stream.avail_out = static_cast<uInt>(out->size());
  const int result = deflate(&stream, Z_FINISH);
  out->resize(out->size() - stream.avail_out);
  return result == Z_STREAM_END;
}

bool Lzma(LzmaState& encoder, const uint8_t* in, size_t size, bool thorough,
          std::vector<uint8_t>* out) {
  // The extreme preset costs twice the time for a few hundredths of a
  // percent: for the few hunks of a child, not for a whole disc.
  lzma_options_lzma options = ChdLzmaOptions(thorough ? 9 | LZMA_PRESET_EXTREME : 8, size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream& stream = encoder.stream;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) return false;
  out->resize(size + size / 2 + 1024);
  stream.next_in = in;
  stream.avail_in = size;
  stream.next_out = out->data();
  stream.avail_out = out->size();
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) result = lzma_code(&stream, LZMA_FINISH);
  out->resize(out->size() - stream.avail_out);
  return result == LZMA_STREAM_END;
}

struct FlacOutput {
  std::vector<uint8_t>* out;
};

FLAC__StreamEncoderWriteStatus FlacWritten(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t samples, uint32_t, void* data) {
  // What comes before the first frame (the stream header) is left out:
  // the reader makes one up.
  if (samples > 0) {
    auto* output = static_cast<FlacOutput*>(data);
    output->out->insert(output->out->end(), buffer, buffer + bytes);
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Big-endian 16-bit stereo samples as FLAC frames.
bool Flac(const uint8_t* in, size_t size, bool cd, std::vector<uint8_t>* out) {
  if (size % 4 != 0) return false;
  out->clear();
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  if (!encoder) return false;
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, 44100);
  FLAC__stream_encoder_set_compression_level(encoder, 8);
  FLAC__stream_encoder_set_blocksize(encoder,
                                     FlacBlockSize(cd ? size / kSectorBytes * kFrame : size, cd));
  FLAC__stream_encoder_set_streamable_subset(encoder, false);
  FlacOutput output{out};
  bool ok = FLAC__stream_encoder_init_stream(encoder, FlacWritten, nullptr, nullptr, nullptr,
                                             &output) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  std::vector<FLAC__int32> samples(size / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(in[2 * i] << 8 | in[2 * i + 1]));
  if (ok)
    ok = FLAC__stream_encoder_process_interleaved(encoder, samples.data(),
                                                  static_cast<uint32_t>(size / 4)) != 0;
  if (ok) ok = FLAC__stream_encoder_finish(encoder) != 0;
  FLAC__stream_encoder_delete(encoder);
  return ok;
}

// zstd's level for a hunk: near its smallest, at a speed that keeps up with
// the other codecs on several cores.
constexpr int kZstdLevel = 12;

bool EncodeBase(Coders& coders, ChdCodec codec, const uint8_t* in, size_t size, bool cd,
                std::vector<uint8_t>* out) {
  switch (codec) {
    case ChdCodec::Zlib:
    case ChdCodec::CdZlib: return Deflate(coders.deflater, in, size, out);
    case ChdCodec::Lzma:
    case ChdCodec::CdLzma: return Lzma(coders.lzma_encoder, in, size, coders.thorough, out);
    case ChdCodec::CdFlac: return Flac(in, size, cd, out);
    case ChdCodec::Zstd:
    case ChdCodec::CdZstd: {
      // A whole zstd frame, as chdman's reader takes one.
      out->resize(ZSTD_compressBound(size));
      const size_t made = ZSTD_compress(out->data(), out->size(), in, size, kZstdLevel);
      if (ZSTD_isError(made)) return false;
      out->resize(made);
      return true;
    }
    case ChdCodec::Flac: {
      // The samples read in both byte orders; a first byte says which the
      // smaller took.
      std::vector<uint8_t> swapped(in, in + size), big, little;
      for (size_t i = 0; i + 1 < size; i += 2) std::swap(swapped[i], swapped[i + 1]);
      const bool as_big = Flac(in, size, false, &big);
      const bool as_little = Flac(swapped.data(), size, false, &little);
      if (!as_big && !as_little) return false;
      const bool take_little = !as_big || (as_little && little.size() < big.size());
      const std::vector<uint8_t>& taken = take_little ? little : big;
      out->assign(1, take_little ? 'L' : 'B');
      out->insert(out->end(), taken.begin(), taken.end());
      return true;
    }
    default: return false;
  }
}

}  // namespace

bool EncodeChdHunk(ChdCodec codec, const uint8_t* in, size_t size, std::vector<uint8_t>* out,
                   ChdCoders* coders) {
  ChdCoders own;
  Coders& use = coders ? coders->state() : own.state();
  if (codec != ChdCodec::CdZlib && codec != ChdCodec::CdLzma && codec != ChdCodec::CdFlac &&
      codec != ChdCodec::CdZstd)
    return EncodeBase(use, codec, in, size, false, out);
  const size_t frames = size / kFrame;
  if (frames == 0 || frames * kFrame != size) return false;
  std::vector<uint8_t> sectors(frames * kSectorBytes), subcode(frames * kSubcode);
  for (size_t f = 0; f < frames; ++f) {
    std::memcpy(sectors.data() + f * kSectorBytes, in + f * kFrame, kSectorBytes);
    std::memcpy(subcode.data() + f * kSubcode, in + f * kFrame + kSectorBytes, kSubcode);
  }
  std::vector<uint8_t> base, sub;
  if (codec == ChdCodec::CdFlac) {
    if (!Flac(sectors.data(), sectors.size(), true, &base) ||
        !Deflate(use.deflater, subcode.data(), subcode.size(), &sub))
      return false;
    *out = std::move(base);
    out->insert(out->end(), sub.begin(), sub.end());
    return true;
  }
  // Sectors whose sync and P/Q parity their data gives again lose them.
  const size_t length_bytes = size < 65536 ? 2 : 3, ecc_bytes = (frames + 7) / 8;
  std::vector<uint8_t> head(ecc_bytes + length_bytes, 0);
  for (size_t f = 0; f < frames; ++f) {
    uint8_t* sector = sectors.data() + f * kSectorBytes;
    if (std::memcmp(sector, kSyncPattern, kSyncSize) != 0 ||
        (sector[kModeByte] != 1 && sector[kModeByte] != 2))
      continue;
    const bool mode2 = sector[kModeByte] == 2;
    uint8_t p[kEccPSize], q[kEccQSize];
    ComputeP(sector, mode2, p);
    ComputeQ(sector, mode2, p, q);
    if (std::memcmp(sector + kEccPOffset, p, sizeof p) != 0 ||
        std::memcmp(sector + kEccQOffset, q, sizeof q) != 0)
      continue;
    head[f / 8] = static_cast<uint8_t>(head[f / 8] | 1u << (f % 8));
    std::memset(sector, 0, kSyncSize);
    std::memset(sector + kEccPOffset, 0, sizeof p + sizeof q);
  }
  const ChdCodec subcode_codec = codec == ChdCodec::CdZstd ? ChdCodec::Zstd : ChdCodec::Zlib;
  if (!EncodeBase(use, codec, sectors.data(), sectors.size(), true, &base) ||
      !EncodeBase(use, subcode_codec, subcode.data(), subcode.size(), false, &sub))
    return false;
  if (base.size() >= (size_t{1} << (8 * length_bytes))) return false;
  for (size_t i = 0; i < length_bytes; ++i)
    head[ecc_bytes + i] = static_cast<uint8_t>(base.size() >> (8 * (length_bytes - 1 - i)));
  *out = std::move(head);
  out->insert(out->end(), base.begin(), base.end());
  out->insert(out->end(), sub.begin(), sub.end());
  return true;
}

uint16_t ChdCrc16(uint16_t crc, const uint8_t* data, size_t size) {
  // Eight bytes a step (table k: a byte followed by k zeros), which every
  // hunk read is checked with: the byte-at-a-time loop waits on itself.
  static const auto tables = [] {
    std::array<std::array<uint16_t, 256>, 8> made{};
    for (unsigned byte = 0; byte < 256; ++byte) {
      auto value = static_cast<uint16_t>(byte << 8);
      for (int bit = 0; bit < 8; ++bit)
        value = static_cast<uint16_t>(value & 0x8000 ? (value << 1) ^ 0x1021 : value << 1);
      made[0][byte] = value;
    }
    for (size_t k = 1; k < 8; ++k)
      for (size_t byte = 0; byte < 256; ++byte) {
        const uint16_t before = made[k - 1][byte];
        made[k][byte] = static_cast<uint16_t>(before << 8 ^ made[0][before >> 8]);
      }
    return made;
  }();
  const auto& t = tables;
  for (; size >= 8; size -= 8, data += 8)
    crc = static_cast<uint16_t>(t[7][(crc >> 8) ^ data[0]] ^ t[6][(crc & 0xFF) ^ data[1]] ^
                                t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^
                                t[1][data[6]] ^ t[0][data[7]]);
  for (; size > 0; --size, ++data)
    crc = static_cast<uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ *data) & 0xFF]);
  return crc;
}
