#include "disc/chd_writer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "disc/chd_codecs.h"
#include "disc/sha1.h"
#include "sector/sector_format.h"

namespace {

constexpr size_t kCdFrame = 2448, kDvdSector = 2048;
constexpr size_t kHeaderSize = 124;
constexpr size_t kBatch = 256, kBatchBytes = size_t{8} << 20;  // compressed together
constexpr uint8_t kNone = 4;

// What differs between the CHD of a CD and of a DVD.
struct Shape {
  size_t frame;     // a unit: a CD frame with its subcode, or a DVD sector
  size_t hunk;      // bytes
  int64_t padding;  // each track's frames are a multiple of it
  ChdCodec codecs[4];
  const char* names[4];
};

Shape ShapeOf(bool dvd, uint32_t dvd_hunk) {
  if (dvd)
    return {kDvdSector,
            dvd_hunk,
            1,
            {ChdCodec::Lzma, ChdCodec::Zlib, ChdCodec::Huff, ChdCodec::Flac},
            {"lzma", "zlib", "huff", "flac"}};
  return {kCdFrame,
          kChdCdHunkBytes,
          4,
          {ChdCodec::CdLzma, ChdCodec::CdZlib, ChdCodec::CdFlac, ChdCodec::None},
          {"cdlz", "cdzl", "cdfl", nullptr}};
}

void PutBe(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

class BitWriter {
 public:
  void Write(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | 0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};

const char* TypeName(TrackMode mode) {
  switch (mode) {
    case TrackMode::Mode1Raw: return "MODE1_RAW";
    case TrackMode::Mode2Raw: return "MODE2_RAW";
    case TrackMode::Mode2Xa: return "MODE2";
    case TrackMode::Mode1Cooked: return "MODE1";
    case TrackMode::Audio: return "AUDIO";
  }
  return "MODE1";
}

struct Compressed {
  uint8_t type = kNone;
  std::vector<uint8_t> bytes;
  uint16_t crc = 0;
};

// The smallest of the codecs' forms of `hunk`, or the hunk as it is.
Compressed Compress(const Shape& shape, const uint8_t* hunk) {
  Compressed best;
  best.crc = ChdCrc16(0xFFFF, hunk, shape.hunk);
  best.bytes.assign(hunk, hunk + shape.hunk);
  // FLAC is tried on audio only: frames of data (a sync pattern first)
  // never come out smaller by it.
  bool audio = true;
  for (size_t f = 0; f < shape.hunk / shape.frame; ++f)
    if (std::memcmp(hunk + f * shape.frame, kSyncPattern, kSyncSize) == 0) audio = false;
  std::vector<uint8_t> made;
  for (uint8_t c = 0; c < 4; ++c) {
    // huff is read, not written.
    if (shape.codecs[c] == ChdCodec::None || shape.codecs[c] == ChdCodec::Huff) continue;
    if ((shape.codecs[c] == ChdCodec::CdFlac || shape.codecs[c] == ChdCodec::Flac) && !audio)
      continue;
    if (!EncodeChdHunk(shape.codecs[c], hunk, shape.hunk, &made) ||
        made.size() >= best.bytes.size())
      continue;
    best.type = c;
    best.bytes.swap(made);
  }
  return best;
}

}  // namespace

void WriteChd(TrackBytes& bin, const std::vector<ChdTrack>& tracks, TFileStreamMy& out,
              ChdImage* reuse, bool dvd) {
  // A DVD keeps the hunks of the CHD it replaces, so that they can be reused.
  const Shape shape = ShapeOf(
      dvd, reuse && reuse->dvd() ? reuse->hunk_bytes() : static_cast<uint32_t>(kChdDvdHunkBytes));
  if (reuse && reuse->hunk_bytes() != shape.hunk) reuse = nullptr;
  const size_t frame_bytes = shape.frame, hunk_bytes = shape.hunk,
               frames_per_hunk = shape.hunk / shape.frame;
  const int64_t padding = shape.padding;
  // Where each track's frames start in the CHD and in the BIN.
  std::vector<int64_t> frame_of, byte_of;
  int64_t frames = 0, bytes = 0;
  for (const ChdTrack& track : tracks) {
    frame_of.push_back(frames);
    byte_of.push_back(bytes);
    frames += (track.frames + padding - 1) / padding * padding;
    bytes += track.frames * SectorSizeOf(track.mode);
  }
  const uint64_t logical = static_cast<uint64_t>(frames) * frame_bytes;
  const uint64_t hunks = (logical + hunk_bytes - 1) / hunk_bytes;

  // The metadata: a CHT2 entry a track, each pointing at the next; a DVD's
  // one entry, empty.
  std::string metadata;
  std::vector<std::string> checks;  // tag and SHA-1 of each entry's data
  const uint64_t meta_offset = kHeaderSize;
  const auto add_entry = [&](const char* tag, std::string text, bool last) {
    text.push_back('\0');
    uint8_t head[16] = {};
    std::memcpy(head, tag, 4);
    head[4] = 0x01;  // in the overall SHA-1
    PutBe(head + 5, text.size(), 3);
    PutBe(head + 8, last ? 0 : meta_offset + metadata.size() + 16 + text.size(), 8);
    metadata.append(reinterpret_cast<const char*>(head), 16);
    metadata += text;
    Sha1 sha;
    sha.Add(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const auto digest = sha.Finish();
    checks.push_back(std::string(tag, 4) + std::string(digest.begin(), digest.end()));
  };
  if (dvd) add_entry("DVD ", "", true);
  for (size_t t = 0; !dvd && t < tracks.size(); ++t) {
    const ChdTrack& track = tracks[t];
    const std::string type = TypeName(track.mode);
    add_entry("CHT2",
              "TRACK:" + std::to_string(track.number) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" +
                  std::to_string(track.frames) + " PREGAP:" + std::to_string(track.pregap) +
                  " PGTYPE:" + (track.pregap_held ? "V" + type : std::string("MODE1")) +
                  " PGSUB:NONE POSTGAP:" + std::to_string(track.postgap),
              t + 1 == tracks.size());
  }

  // The header last: its offsets and checksums are known at the end.
  std::vector<uint8_t> header(kHeaderSize, 0);
  out.SetPosition(0);
  out.WriteExact(header.data(), static_cast<int64_t>(header.size()));
  out.WriteExact(metadata.data(), static_cast<int64_t>(metadata.size()));
  const uint64_t first_hunk = kHeaderSize + metadata.size();

  Sha1 raw_sha;
  std::vector<uint8_t> types;
  std::vector<uint32_t> lengths;
  std::vector<uint16_t> crcs;
  const size_t batch_hunks = std::clamp<size_t>(kBatchBytes / hunk_bytes, 1, kBatch);
  std::vector<uint8_t> batch(batch_hunks * hunk_bytes);
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  for (uint64_t h0 = 0; h0 < hunks; h0 += batch_hunks) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(batch_hunks, hunks - h0));
    std::fill(batch.begin(), batch.end(), 0);
    // The frames of these hunks, from the BIN.
    for (size_t f = 0; f < count * frames_per_hunk; ++f) {
      const int64_t frame = static_cast<int64_t>(h0 * frames_per_hunk + f);
      const size_t t = static_cast<size_t>(
          std::upper_bound(frame_of.begin(), frame_of.end(), frame) - frame_of.begin() - 1);
      if (t >= tracks.size() || frame - frame_of[t] >= tracks[t].frames) continue;  // padding
      const int64_t size = SectorSizeOf(tracks[t].mode);
      uint8_t* at = batch.data() + f * frame_bytes;
      bin.Read(byte_of[t] + (frame - frame_of[t]) * size, size, at);
      if (tracks[t].mode == TrackMode::Audio)
        for (int64_t i = 0; i + 1 < size; i += 2) std::swap(at[i], at[i + 1]);
    }
    const size_t used =
        static_cast<size_t>(std::min<uint64_t>(count * hunk_bytes, logical - h0 * hunk_bytes));
    std::vector<Compressed> made(count);
    std::vector<std::thread> threads;
    // The data's SHA-1 alongside the compression.
    threads.emplace_back([&] { raw_sha.Add(batch.data(), used); });
    // A hunk the earlier CHD has with the same bytes is taken from it as
    // it is stored: each worker reads it (one at a time: one file), decodes
    // it and compares.
    std::mutex reading;
    for (unsigned w = 0; w < workers; ++w)
      threads.emplace_back([&, w] {
        std::vector<uint8_t> old_hunk(hunk_bytes);
        std::string error;
        for (size_t k = w; k < count; k += workers) {
          const uint8_t* hunk = batch.data() + k * hunk_bytes;
          const uint64_t h = h0 + k;
          if (reuse && h < reuse->hunk_count()) {
            Compressed& kept = made[k];
            uint32_t codec = 0;
            bool stored = false;
            {
              const std::lock_guard<std::mutex> lock(reading);
              stored = reuse->StoredHunk(static_cast<uint32_t>(h), &kept.bytes, &codec, &kept.crc);
            }
            int type = -1;
            if (stored && codec == 0 && kept.bytes.size() == hunk_bytes) type = kNone;
            for (int c = 0; stored && codec != 0 && c < 4; ++c)
              if (shape.names[c] && codec == ChdFourCc(shape.names[c])) type = c;
            const bool same = type == kNone ? std::memcmp(kept.bytes.data(), hunk, hunk_bytes) == 0
                              : type >= 0   ? DecodeChdHunk(shape.codecs[type], kept.bytes.data(),
                                                            kept.bytes.size(), old_hunk.data(),
                                                            hunk_bytes, &error) &&
                                                std::memcmp(old_hunk.data(), hunk, hunk_bytes) == 0
                                          : false;
            if (same) {
              kept.type = static_cast<uint8_t>(type);
              kept.crc = ChdCrc16(0xFFFF, hunk, hunk_bytes);
              continue;
            }
          }
          made[k] = Compress(shape, hunk);
        }
      });
    for (std::thread& thread : threads) thread.join();
    for (size_t k = 0; k < count; ++k) {
      const Compressed& one = made[k];
      out.WriteExact(one.bytes.data(), static_cast<int64_t>(one.bytes.size()));
      types.push_back(one.type);
      lengths.push_back(static_cast<uint32_t>(one.bytes.size()));
      crcs.push_back(one.crc);
    }
  }

  // The map: a code of 4 bits for each of the 16 kinds (a whole code), every
  // hunk's kind, then each hunk's length and CRC.
  int length_bits = 0;
  for (size_t h = 0; h < types.size(); ++h)
    if (types[h] != kNone)
      while (length_bits < 24 && (lengths[h] >> length_bits) != 0) ++length_bits;
  BitWriter bits;
  for (int s = 0; s < 16; ++s) bits.Write(4, 4);
  for (uint8_t type : types) bits.Write(type, 4);
  std::vector<uint8_t> raw_map;
  uint64_t offset = first_hunk;
  for (size_t h = 0; h < types.size(); ++h) {
    if (types[h] != kNone) bits.Write(lengths[h], length_bits);
    bits.Write(crcs[h], 16);
    uint8_t entry[12];
    entry[0] = types[h];
    PutBe(entry + 1, types[h] == kNone ? hunk_bytes : lengths[h], 3);
    PutBe(entry + 4, offset, 6);
    PutBe(entry + 10, crcs[h], 2);
    raw_map.insert(raw_map.end(), entry, entry + 12);
    offset += lengths[h];
  }
  const uint64_t map_offset = offset;
  uint8_t map_head[16] = {};
  PutBe(map_head, bits.bytes().size(), 4);
  PutBe(map_head + 4, first_hunk, 6);
  PutBe(map_head + 10, ChdCrc16(0xFFFF, raw_map.data(), raw_map.size()), 2);
  map_head[12] = static_cast<uint8_t>(length_bits);
  out.WriteExact(map_head, 16);
  out.WriteExact(bits.bytes().data(), static_cast<int64_t>(bits.bytes().size()));

  // The SHA-1 of the data, and of it with the metadata's.
  const auto raw_digest = raw_sha.Finish();
  std::sort(checks.begin(), checks.end());
  Sha1 overall;
  overall.Add(raw_digest.data(), raw_digest.size());
  for (const std::string& check : checks)
    overall.Add(reinterpret_cast<const uint8_t*>(check.data()), check.size());
  const auto digest = overall.Finish();
  std::memcpy(header.data(), "MComprHD", 8);
  PutBe(header.data() + 8, kHeaderSize, 4);
  PutBe(header.data() + 12, 5, 4);
  for (size_t c = 0; c < 4; ++c)
    if (shape.names[c]) std::memcpy(header.data() + 16 + 4 * c, shape.names[c], 4);
  PutBe(header.data() + 32, logical, 8);
  PutBe(header.data() + 40, map_offset, 8);
  PutBe(header.data() + 48, meta_offset, 8);
  PutBe(header.data() + 56, hunk_bytes, 4);
  PutBe(header.data() + 60, frame_bytes, 4);
  std::memcpy(header.data() + 64, raw_digest.data(), 20);
  std::memcpy(header.data() + 84, digest.data(), 20);
  out.SetPosition(0);
  out.WriteExact(header.data(), static_cast<int64_t>(header.size()));
}
