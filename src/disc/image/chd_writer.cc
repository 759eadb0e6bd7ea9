#include "disc/image/chd_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <unordered_map>

#include "disc/image/chd_codecs.h"
#include "disc/image/chd_format.h"
#include "disc/image/disc_error.h"
#include "disc/image/sha1.h"
#include "io/progress.h"
#include "sector/byte_order.h"
#include "sector/sector_format.h"

namespace {

constexpr size_t kCdFrame = kChdFrameBytes, kDvdSector = kChdDvdSectorBytes,
                 kSubcode = kChdSubcodeBytes;
constexpr size_t kHeaderSize = 124;
constexpr size_t kBatch = 256, kBatchBytes = size_t{8} << 20;  // compressed together
constexpr uint8_t kNone = 4, kSelf = 5;
// A hunk that is the parent's hunk at its own place (the map's
// PARENT_SELF: no offset, no length, no CRC), and the kind the map's CRC
// counts it as.
constexpr uint8_t kParentSelf = 11, kParent = 6;
constexpr uint8_t kRleSmall = 7, kRleLarge = 8;  // the map's repeats of the kind before

// What differs between the CHD of a CD and of a DVD.
struct Shape {
  size_t frame;     // a unit: a CD frame with its subcode, or a DVD sector
  size_t hunk;      // bytes
  int64_t padding;  // each track's frames are a multiple of it
  ChdCodec codecs[4];
  const char* names[4];
};

// The codecs a CHD of a DVD or a CD may be written with, by name.
struct NamedCodec {
  const char* name;
  ChdCodec codec;
  bool dvd;
};
constexpr NamedCodec kWritten[] = {
    {"cdlz", ChdCodec::CdLzma, false}, {"cdzl", ChdCodec::CdZlib, false},
    {"cdzs", ChdCodec::CdZstd, false}, {"cdfl", ChdCodec::CdFlac, false},
    {"lzma", ChdCodec::Lzma, true},    {"zlib", ChdCodec::Zlib, true},
    {"zstd", ChdCodec::Zstd, true},    {"flac", ChdCodec::Flac, true},
};

Shape ShapeOf(bool dvd, uint32_t hunk, const std::vector<std::string>& names) {
  Shape shape = dvd ? Shape{kDvdSector,
                            hunk,
                            1,
                            {ChdCodec::Lzma, ChdCodec::Zlib, ChdCodec::Huff, ChdCodec::Flac},
                            {"lzma", "zlib", "huff", "flac"}}
                    : Shape{kCdFrame,
                            hunk,
                            4,
                            {ChdCodec::CdLzma, ChdCodec::CdZlib, ChdCodec::CdFlac, ChdCodec::None},
                            {"cdlz", "cdzl", "cdfl", nullptr}};
  if (names.empty()) return shape;
  for (size_t c = 0; c < 4; ++c) {
    shape.codecs[c] = ChdCodec::None;
    shape.names[c] = nullptr;
  }
  for (size_t c = 0; c < names.size() && c < 4; ++c)
    for (const NamedCodec& one : kWritten)
      if (names[c] == one.name) {
        shape.codecs[c] = one.codec;
        shape.names[c] = one.name;
      }
  return shape;
}

bool IsDeflate(ChdCodec codec) { return codec == ChdCodec::Zlib || codec == ChdCodec::CdZlib; }
bool IsFlac(ChdCodec codec) { return codec == ChdCodec::Flac || codec == ChdCodec::CdFlac; }

void PutBe(uint8_t* at, uint64_t value, int bytes) { PutBigAt(at, value, bytes); }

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

struct Compressed {
  uint8_t type = kNone;
  std::vector<uint8_t> bytes;
  uint16_t crc = 0;
  // Taken from the earlier CHD where other hunks share its bytes: where.
  bool shared = false;
  uint64_t place = 0;
  uint32_t copy_of = 0;  // for a copy (kSelf): the hunk it copies
};

// The smallest of the codecs' forms of `hunk`, or the hunk as it is.
Compressed Compress(const Shape& shape, const uint8_t* hunk, ChdCoders& coders) {
  Compressed best;
  best.crc = ChdCrc16(0xFFFF, hunk, shape.hunk);
  best.bytes.assign(hunk, hunk + shape.hunk);
  // FLAC is tried on audio only: frames of data (a sync pattern first)
  // never come out smaller by it.
  bool audio = true;
  for (size_t f = 0; f < shape.hunk / shape.frame; ++f)
    if (std::memcmp(hunk + f * shape.frame, kSyncPattern, kSyncSize) == 0) audio = false;
  std::vector<uint8_t> made;
  // Deflate first: where it saves under 2 %, the data is noise to LZMA and
  // zstd too, which would spend the most time on it for nothing.
  bool deflated = false;
  for (const bool deflate_now : {true, false})
    for (uint8_t c = 0; c < 4; ++c) {
      const ChdCodec codec = shape.codecs[c];
      // huff is read, not written.
      if (codec == ChdCodec::None || codec == ChdCodec::Huff || IsDeflate(codec) != deflate_now)
        continue;
      if (IsFlac(codec) && !audio) continue;
      if (!IsDeflate(codec) && !IsFlac(codec) && deflated &&
          best.bytes.size() >= shape.hunk / 50 * 49)
        continue;
      deflated = deflated || IsDeflate(codec);
      if (!EncodeChdHunk(codec, hunk, shape.hunk, &made, &coders) ||
          made.size() >= best.bytes.size())
        continue;
      best.type = c;
      best.bytes.swap(made);
    }
  return best;
}

// The metadata: a CHT2 entry a track (CHGD for a GD-ROM), each pointing at
// the next; a DVD's one entry, empty.  `subcoded`: the CHD whose tracks'
// subcode the new one keeps, or null.  With the tag and SHA-1 of each
// entry's data, for the overall SHA-1.
std::pair<std::string, std::vector<std::string>> MetadataOf(const std::vector<ChdTrack>& tracks,
                                                            const ChdImage* subcoded,
                                                            ChdKind kind) {
  const bool dvd = kind == ChdKind::Dvd, gd = kind == ChdKind::GdRom;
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
    const std::string type = ChdTypeName(track.mode);
    // A GD-ROM's entries say each track's padding to the next one's LBA.
    add_entry(gd ? "CHGD" : "CHT2",
              "TRACK:" + std::to_string(track.number) + " TYPE:" + type +
                  " SUBTYPE:" + (subcoded ? subcoded->tracks()[t].subtype : "NONE") +
                  " FRAMES:" + std::to_string(track.frames) +
                  (gd ? " PAD:" + std::to_string(track.pad) : std::string()) +
                  " PREGAP:" + std::to_string(track.pregap) +
                  " PGTYPE:" + (track.pregap_held ? "V" + type : std::string("MODE1")) +
                  " PGSUB:" + (subcoded ? subcoded->tracks()[t].pregap_subtype : "NONE") +
                  " POSTGAP:" + std::to_string(track.postgap),
              t + 1 == tracks.size());
  }
  return {metadata, checks};
}

// The lengths of the map's code for symbols of these counts: Huffman's,
// every symbol with a count coded (two at least), at most 8 bits (the
// map's bound); 4 bits each where Huffman's would be longer.
std::array<uint8_t, 16> MapCodeLengths(const std::array<uint64_t, 16>& counts) {
  std::array<uint8_t, 16> lengths{};
  struct Node {
    uint64_t weight;
    std::vector<size_t> symbols;
  };
  std::vector<Node> nodes;
  for (size_t s = 0; s < 16; ++s)
    if (counts[s] > 0) nodes.push_back({counts[s], {s}});
  for (size_t s = 0; nodes.size() < 2; ++s)
    if (counts[s] == 0) nodes.push_back({0, {s}});
  while (nodes.size() > 1) {
    std::sort(nodes.begin(), nodes.end(),
              [](const Node& a, const Node& b) { return a.weight > b.weight; });
    Node low = std::move(nodes.back());
    nodes.pop_back();
    Node& next = nodes.back();
    for (const size_t s : low.symbols) ++lengths[s];
    for (const size_t s : next.symbols) ++lengths[s];
    next.weight += low.weight;
    next.symbols.insert(next.symbols.end(), low.symbols.begin(), low.symbols.end());
  }
  if (*std::max_element(lengths.begin(), lengths.end()) > 8) lengths.fill(4);
  return lengths;
}

// The codes of those lengths as the reader assigns them: canonical, the
// longest lowest, each length's codes in the order of the symbols.
std::array<uint32_t, 16> CanonicalCodes(const std::array<uint8_t, 16>& lengths) {
  uint32_t start[33] = {};
  for (const uint8_t length : lengths) ++start[length];
  uint32_t next = 0;
  for (int length = 32; length > 0; --length) {
    const uint32_t here = next + start[length];
    start[length] = next;
    next = here >> 1;
  }
  std::array<uint32_t, 16> codes{};
  for (size_t s = 0; s < 16; ++s)
    if (lengths[s] > 0) codes[s] = start[lengths[s]]++;
  return codes;
}

// The lengths as the map's reader takes them: 4 bits each, a 1 starting a
// literal 1 or a run of 3 to 18 of one length.
void WriteLengthRuns(const std::array<uint8_t, 16>& lengths, BitWriter& bits) {
  for (size_t s = 0; s < 16;) {
    size_t run = 1;
    while (s + run < 16 && lengths[s + run] == lengths[s]) ++run;
    if (lengths[s] == 1) {
      bits.Write(1, 4);
      bits.Write(1, 4);
      run = 1;
    } else if (run < 3) {
      bits.Write(lengths[s], 4);
      run = 1;
    } else {
      run = std::min<size_t>(run, 18);
      bits.Write(1, 4);
      bits.Write(lengths[s], 4);
      bits.Write(static_cast<uint32_t>(run - 3), 4);
    }
    s += run;
  }
}

// Every hunk's kind, length, CRC and (a copy) the hunk it copies.
struct HunkMap {
  const std::vector<uint8_t>& types;
  const std::vector<uint32_t>& lengths;
  const std::vector<uint16_t>& crcs;
  const std::vector<uint32_t>& copies;
};

// Writes the map: its Huffman code of the 16 kinds, every hunk's kind
// (runs of one as repeats), then each hunk's length and CRC (a copy's: the hunk
// it copies).  Returns where it starts (the hunks from `first_hunk` end there).
uint64_t WriteMap(TFileStreamMy& out, const HunkMap& map, uint64_t first_hunk, uint32_t hunk_bytes,
                  uint32_t unit_bytes) {
  int length_bits = 0, self_bits = 0;
  for (size_t h = 0; h < map.types.size(); ++h) {
    if (map.types[h] < kNone)
      while (length_bits < 24 && (map.lengths[h] >> length_bits) != 0) ++length_bits;
    if (map.types[h] == kSelf)
      while (self_bits < 32 && (uint64_t{map.copies[h]} >> self_bits) != 0) ++self_bits;
  }
  // Runs of one kind (a child's hunks of its parent, most of them) as the
  // map's repeats: 3 to 18 entries in two symbols, 19 to 274 in three.
  std::vector<uint8_t> symbols;
  uint8_t last = 0;  // the kind a repeat repeats, as the reader keeps it
  for (size_t h = 0; h < map.types.size();) {
    size_t run = 0;
    while (h + run < map.types.size() && map.types[h + run] == last && run < 274) ++run;
    if (run >= 19) {
      symbols.insert(symbols.end(), {kRleLarge, static_cast<uint8_t>((run - 19) >> 4),
                                     static_cast<uint8_t>((run - 19) & 15)});
    } else if (run >= 3) {
      symbols.insert(symbols.end(), {kRleSmall, static_cast<uint8_t>(run - 3)});
    } else {
      symbols.push_back(last = map.types[h]);
      run = 1;
    }
    h += run;
  }
  std::array<uint64_t, 16> counts{};
  for (const uint8_t symbol : symbols) ++counts[symbol];
  const std::array<uint8_t, 16> lengths = MapCodeLengths(counts);
  BitWriter bits;
  WriteLengthRuns(lengths, bits);
  const std::array<uint32_t, 16> codes = CanonicalCodes(lengths);
  for (const uint8_t symbol : symbols) bits.Write(codes[symbol], lengths[symbol]);
  std::vector<uint8_t> raw_map;
  uint64_t offset = first_hunk;
  for (size_t h = 0; h < map.types.size(); ++h) {
    uint8_t entry[12] = {map.types[h]};
    if (map.types[h] == kParentSelf) {
      // Counted as a parent's hunk at the units where this one is.
      entry[0] = kParent;
      PutBe(entry + 4, uint64_t{h} * hunk_bytes / unit_bytes, 6);
    } else if (map.types[h] == kSelf) {
      // A copy's entry holds the hunk it copies, no length and no CRC.
      bits.Write(map.copies[h], self_bits);
      PutBe(entry + 4, map.copies[h], 6);
    } else {
      if (map.types[h] != kNone) bits.Write(map.lengths[h], length_bits);
      bits.Write(map.crcs[h], 16);
      PutBe(entry + 1, map.types[h] == kNone ? hunk_bytes : map.lengths[h], 3);
      PutBe(entry + 4, offset, 6);
      PutBe(entry + 10, map.crcs[h], 2);
    }
    raw_map.insert(raw_map.end(), entry, entry + 12);
    offset += map.lengths[h];
  }
  uint8_t map_head[16] = {};
  PutBe(map_head, bits.bytes().size(), 4);
  PutBe(map_head + 4, first_hunk, 6);
  PutBe(map_head + 10, ChdCrc16(0xFFFF, raw_map.data(), raw_map.size()), 2);
  map_head[12] = static_cast<uint8_t>(length_bits);
  map_head[13] = static_cast<uint8_t>(self_bits);
  out.WriteExact(map_head, 16);
  out.WriteExact(bits.bytes().data(), static_cast<int64_t>(bits.bytes().size()));
  return offset;
}

// Where each track's frames start in the CHD and its bytes in the BIN.
struct TrackStarts {
  const std::vector<int64_t>& frame_of;
  const std::vector<int64_t>& byte_of;
};

// `wanted` frames from `first_frame` on, from the BIN into `frames`: each
// track's run of them read at once, then spread out to frames (a track's
// padding to a multiple of 4 frames, and a GD-ROM track's to the next,
// zeros; audio byte-swapped, as CHD holds it).
void ReadFrames(TrackBytes& bin, const std::vector<ChdTrack>& tracks, const TrackStarts& at,
                const Shape& shape, int64_t first_frame, size_t wanted, uint8_t* frames,
                std::vector<uint8_t>* run_bytes) {
  for (size_t f = 0; f < wanted;) {
    const int64_t frame = first_frame + static_cast<int64_t>(f);
    const size_t t = static_cast<size_t>(
        std::upper_bound(at.frame_of.begin(), at.frame_of.end(), frame) - at.frame_of.begin() - 1);
    const int64_t next = t + 1 < tracks.size() ? at.frame_of[t + 1] : INT64_MAX;
    const int64_t in_batch = static_cast<int64_t>(wanted - f);
    // Padding: to a multiple of 4 frames, and a GD-ROM track's to the next.
    if (t >= tracks.size() || frame - at.frame_of[t] >= tracks[t].frames - tracks[t].pad) {
      const auto zeros = static_cast<size_t>(std::min(in_batch, next - frame));
      std::memset(frames + f * shape.frame, 0, zeros * shape.frame);
      f += zeros;
      continue;
    }
    const int64_t run =
        std::min(in_batch, tracks[t].frames - tracks[t].pad - (frame - at.frame_of[t]));
    const int64_t size = SectorSizeOf(tracks[t].mode);
    uint8_t* first = frames + f * shape.frame;
    if (static_cast<size_t>(size) == shape.frame) {
      bin.Read(at.byte_of[t] + (frame - at.frame_of[t]) * size, run * size, first);
    } else {
      run_bytes->resize(static_cast<size_t>(run * size));
      bin.Read(at.byte_of[t] + (frame - at.frame_of[t]) * size, run * size, run_bytes->data());
      for (int64_t r = 0; r < run; ++r)
        std::memcpy(first + r * static_cast<int64_t>(shape.frame), run_bytes->data() + r * size,
                    static_cast<size_t>(size));
    }
    if (tracks[t].mode == TrackMode::Audio)
      for (int64_t r = 0; r < run; ++r) {
        uint8_t* frame_at = first + r * static_cast<int64_t>(shape.frame);
        for (int64_t i = 0; i + 1 < size; i += 2) std::swap(frame_at[i], frame_at[i + 1]);
      }
    f += static_cast<size_t>(run);
  }
}

// Where the header points: the data's size, the map and the metadata.
struct HeaderPlaces {
  uint64_t logical, map_offset, meta_offset;
};

// The header: its codecs and sizes, where the map and the metadata start,
// the data's SHA-1 and the overall one (of it and each metadata entry's
// tag and SHA-1, in order; `checks` is sorted for it).
void FillHeader(const Shape& shape, const HeaderPlaces& places,
                const std::array<uint8_t, 20>& raw_digest, std::vector<std::string>* checks,
                const std::string& parent_sha1, std::vector<uint8_t>* header) {
  std::sort(checks->begin(), checks->end());
  Sha1 overall;
  overall.Add(raw_digest.data(), raw_digest.size());
  for (const std::string& check : *checks)
    overall.Add(reinterpret_cast<const uint8_t*>(check.data()), check.size());
  const auto digest = overall.Finish();
  uint8_t* at = header->data();
  std::memcpy(header->data(), "MComprHD", 8);
  PutBe(at + 8, kHeaderSize, 4);
  PutBe(at + 12, 5, 4);
  for (size_t c = 0; c < 4; ++c)
    if (shape.names[c]) std::memcpy(at + 16 + 4 * c, shape.names[c], 4);
  PutBe(at + 32, places.logical, 8);
  PutBe(at + 40, places.map_offset, 8);
  PutBe(at + 48, places.meta_offset, 8);
  PutBe(at + 56, shape.hunk, 4);
  PutBe(at + 60, shape.frame, 4);
  std::memcpy(at + 64, raw_digest.data(), 20);
  std::memcpy(at + 84, digest.data(), 20);
  // A child's parent, by its SHA-1 (hex).
  for (size_t i = 0; i < parent_sha1.size() / 2 && i < 20; ++i)
    at[104 + i] = static_cast<uint8_t>(std::stoi(parent_sha1.substr(2 * i, 2), nullptr, 16));
}

// The shape a CHD is written in: a child's hunks are its parent's size;
// else the size asked, or a DVD keeps the hunks of the CHD it replaces, so
// that they can be reused; the codecs asked, else those of the CHD it
// replaces (an edit keeps them), else the defaults.  Throws EDiscError for
// options or a parent that do not fit.
Shape ShapeToWrite(ChdImage* reuse, bool dvd, const ChdImage* parent,
                   const ChdWriteOptions& options) {
  const ChdImage* sized = parent ? parent : reuse;
  uint32_t hunk_size = dvd ? static_cast<uint32_t>(kChdDvdHunkBytes) : kChdCdHunkBytes;
  if (options.hunk_bytes != 0)
    hunk_size = options.hunk_bytes;
  else if (sized && (parent || sized->dvd() == dvd))
    hunk_size = sized->hunk_bytes();
  if (parent && options.hunk_bytes != 0 && parent->hunk_bytes() != options.hunk_bytes)
    throw EDiscError(DiscFault::BadInput, "--hunk-size " + std::to_string(options.hunk_bytes) +
                                              ": a child's hunks are its parent's (" +
                                              std::to_string(parent->hunk_bytes()) + " bytes)");
  std::vector<std::string> codecs = options.codecs;
  if (codecs.empty() && reuse && reuse->dvd() == dvd) {
    codecs = reuse->codec_names();
    bool written = !codecs.empty();
    for (const std::string& name : codecs)
      written = written && ChdOptionsRefusal({{name}, 0}, dvd).empty();
    if (!written) codecs.clear();
  }
  const Shape shape = ShapeOf(dvd, hunk_size, codecs);
  if (parent && (parent->hunk_bytes() != shape.hunk || parent->dvd() != dvd))
    throw EDiscError(DiscFault::BadInput,
                     "the parent is a CHD of " + std::string(parent->dvd() ? "a DVD" : "a CD") +
                         " in hunks of " + std::to_string(parent->hunk_bytes()) +
                         " bytes: a child of it holds hunks of its kind and size");
  return shape;
}

// True when the subcode of the CHD edited is kept, in frames that stay
// where they were; EDiscError where the edit moves them.
bool KeepsSubcode(ChdImage* reuse, bool dvd, const std::vector<ChdTrack>& tracks) {
  if (!reuse || dvd || !reuse->has_subcode()) return false;
  bool same = reuse->tracks().size() == tracks.size();
  for (size_t t = 0; same && t < tracks.size(); ++t)
    same = reuse->tracks()[t].frames == tracks[t].frames;
  if (!same)
    throw EDiscError(DiscFault::BadInput,
                     "its frames hold subcode, which cannot follow sectors that move (the "
                     "edit changes a track's length)");
  return true;
}

// Where each track's frames start in the CHD and in the BIN, and the
// frames in all.
struct FramePlaces {
  std::vector<int64_t> frame_of, byte_of;
  int64_t frames = 0;
};
FramePlaces PlacesOf(const std::vector<ChdTrack>& tracks, int64_t padding) {
  FramePlaces places;
  int64_t bytes = 0;
  for (const ChdTrack& track : tracks) {
    places.frame_of.push_back(places.frames);
    places.byte_of.push_back(bytes);
    places.frames += (track.frames + padding - 1) / padding * padding;
    bytes += (track.frames - track.pad) * SectorSizeOf(track.mode);
  }
  return places;
}

// What a batch of hunks may be taken from: the earlier CHD's hunks as it
// stores them, and the parent's at the same places (by their prints where
// the parent kept them, else by their bytes).
struct BatchSources {
  ChdImage* reuse = nullptr;
  ChdImage* parent = nullptr;
  int64_t old_count = 0, parent_count = 0;
  bool parent_printed = false;
  std::vector<uint8_t> old_bytes, parent_bytes;
  std::vector<size_t> old_at;
};

// Reads what the batch of `count` hunks from `h0` may be taken from.
void ReadSources(uint64_t h0, size_t count, uint64_t logical, size_t hunk_bytes,
                 BatchSources* from) {
  ChdImage* reuse = from->reuse;
  ChdImage* parent = from->parent;
  from->old_count = reuse ? std::clamp<int64_t>(static_cast<int64_t>(reuse->hunk_count()) -
                                                    static_cast<int64_t>(h0),
                                                0, static_cast<int64_t>(count))
                          : 0;
  if (from->old_count > 0)
    reuse->ReadStored(static_cast<int64_t>(h0), from->old_count, &from->old_bytes, &from->old_at);
  // The parent's hunks at the same places: a hunk of the same bytes is
  // the parent's, and the child holds nothing of it.
  from->parent_count = parent ? std::clamp<int64_t>(static_cast<int64_t>(parent->hunk_count()) -
                                                        static_cast<int64_t>(h0),
                                                    0, static_cast<int64_t>(count))
                              : 0;
  // Where the parent kept the print of each of them (it was decoded
  // whole for the edit), the prints are compared, not the bytes.
  // A last hunk that passes the data's end is the parent's when the data
  // is (what lies past it is no one's): its bytes are compared.
  from->parent_printed = from->parent_count > 0 && (h0 + count) * hunk_bytes <= logical;
  uint64_t no_print = 0;
  for (int64_t k = 0; from->parent_printed && k < from->parent_count; ++k)
    from->parent_printed =
        parent->PrintOf(static_cast<uint32_t>(h0 + static_cast<uint64_t>(k)), &no_print);
  if (from->parent_count > 0 && !from->parent_printed) {
    from->parent_bytes.resize(static_cast<size_t>(from->parent_count) * hunk_bytes);
    parent->ReadLogical(h0 * hunk_bytes, from->parent_bytes.size(), from->parent_bytes.data());
    // It may be `reuse` too, whose stored hunks are read next: nothing of
    // it is decoded ahead meanwhile.
    parent->WaitAhead();
  }
}

// The batch's hunk k (the CHD's hunk h) as the CHD stores it: the
// parent's, the earlier CHD's as it stores it (its print the same, or its
// bytes decoded the same), or compressed anew.
Compressed StoreHunk(const Shape& shape, const BatchSources& from, uint64_t logical,
                     const uint8_t* hunk, size_t k, uint32_t h, ChdCoders& coders,
                     std::vector<uint8_t>& old_hunk) {
  const size_t hunk_bytes = shape.hunk;
  ChdImage* reuse = from.reuse;
  uint64_t parent_print = 0;
  if (static_cast<int64_t>(k) < from.parent_count &&
      (from.parent_printed
           ? from.parent->PrintOf(h, &parent_print) &&
                 ChdHunkPrint(hunk, hunk_bytes) == parent_print
           : std::memcmp(from.parent_bytes.data() + k * hunk_bytes, hunk,
                         std::min<uint64_t>(hunk_bytes, logical - h * hunk_bytes)) == 0)) {
    Compressed parents;
    parents.type = kParentSelf;
    return parents;
  }
  uint64_t old_print = 0;
  const bool printed = static_cast<int64_t>(k) < from.old_count && reuse->PrintOf(h, &old_print);
  const bool same_print = printed && ChdHunkPrint(hunk, hunk_bytes) == old_print;
  Compressed kept;
  ChdImage::StoredAs as;
  const bool stored = static_cast<int64_t>(k) < from.old_count && (!printed || same_print) &&
                      reuse->StoredKind(h, &as);
  const uint32_t codec = as.codec;
  kept.crc = as.crc;
  kept.shared = as.shared;
  kept.place = as.place;
  if (stored)
    kept.bytes.assign(from.old_bytes.begin() + static_cast<std::ptrdiff_t>(from.old_at[k]),
                      from.old_bytes.begin() + static_cast<std::ptrdiff_t>(from.old_at[k + 1]));
  int type = -1;
  if (stored && codec == 0 && kept.bytes.size() == hunk_bytes) type = kNone;
  for (int c = 0; stored && codec != 0 && c < 4; ++c)
    if (shape.names[c] && codec == ChdFourCc(shape.names[c])) type = c;
  const auto same_bytes = [&] {
    std::string error;
    if (type == kNone) return std::memcmp(kept.bytes.data(), hunk, hunk_bytes) == 0;
    return DecodeChdHunk(shape.codecs[type], kept.bytes.data(), kept.bytes.size(), old_hunk.data(),
                         hunk_bytes, &error, &coders) &&
           std::memcmp(old_hunk.data(), hunk, hunk_bytes) == 0;
  };
  if (type >= 0 && (same_print || same_bytes())) {
    kept.type = static_cast<uint8_t>(type);  // its CRC the one stored
    return kept;
  }
  return Compress(shape, hunk, coders);
}

// Each of the batch's `count` hunks as StoreHunk stores it, on `workers`
// threads: each takes the next hunk not taken (hunks differ widely in
// their cost, zeros against random data, and a fixed share of them left
// workers idle while one finished).  A worker's failure is thrown again
// after the join.
std::vector<Compressed> StoreBatch(const Shape& shape, const BatchSources& from, uint64_t logical,
                                   const uint8_t* batch, uint64_t h0, size_t count,
                                   unsigned workers) {
  std::vector<Compressed> made(count);
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> failures(workers);
  std::atomic<size_t> next_hunk{0};
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      std::vector<uint8_t> old_hunk(shape.hunk);
      ChdCoders coders;  // this worker's, for all its hunks
      coders.SetThorough(from.parent != nullptr);
      try {
        for (size_t k = next_hunk++; k < count; k = next_hunk++)
          made[k] = StoreHunk(shape, from, logical, batch + k * shape.hunk, k,
                              static_cast<uint32_t>(h0 + k), coders, old_hunk);
      } catch (...) {
        failures[w] = std::current_exception();
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return made;
}

// A hunk taken as stored whose bytes an earlier one took too is a copy of
// it, as the earlier CHD had it (`shared_at`: a stored place's first hunk).
void CopiesOfShared(uint64_t h0, std::vector<Compressed>* made,
                    std::unordered_map<uint64_t, uint32_t>* shared_at) {
  for (size_t k = 0; k < made->size(); ++k) {
    Compressed& one = (*made)[k];
    if (!one.shared || one.type == kSelf) continue;
    const auto [first, fresh] = shared_at->emplace(one.place, static_cast<uint32_t>(h0 + k));
    if (fresh) continue;
    one.type = kSelf;
    one.copy_of = first->second;
    one.bytes.clear();
  }
}

}  // namespace

std::string ChdOptionsRefusal(const ChdWriteOptions& options, bool dvd) {
  const std::string kind = dvd ? "a DVD's CHD" : "a CD's CHD";
  if (options.codecs.size() > 4) return kind + " has at most four codecs";
  for (size_t c = 0; c < options.codecs.size(); ++c) {
    const std::string& name = options.codecs[c];
    bool known = false;
    for (const NamedCodec& one : kWritten) known = known || (name == one.name && one.dvd == dvd);
    if (!known)
      return "--codecs " + name.substr(0, 20) + ": " + kind + " is written with " +
             (dvd ? "lzma, zlib, zstd and flac" : "cdlz, cdzl, cdzs and cdfl");
    if (std::find(options.codecs.begin(), options.codecs.begin() + static_cast<std::ptrdiff_t>(c),
                  name) != options.codecs.begin() + static_cast<std::ptrdiff_t>(c))
      return "--codecs names " + name + " twice";
  }
  const auto unit = static_cast<uint32_t>(dvd ? kDvdSector : kCdFrame);
  if (options.hunk_bytes != 0 &&
      (options.hunk_bytes % unit != 0 || options.hunk_bytes > (uint32_t{1} << 20)))
    return "--hunk-size " + std::to_string(options.hunk_bytes) + ": " + kind +
           "'s hunks are whole " + (dvd ? "sectors of 2048" : "frames of 2448") +
           " bytes, at most 1048576";
  return {};
}

void WriteChd(TrackBytes& bin, const std::vector<ChdTrack>& tracks, TFileStreamMy& out,
              ChdImage* reuse, ChdKind kind, ChdImage* parent, const ChdWriteOptions& options) {
  const bool dvd = kind == ChdKind::Dvd;
  const std::string refused = ChdOptionsRefusal(options, dvd);
  if (!refused.empty()) throw EDiscError(DiscFault::BadInput, refused);
  const Shape shape = ShapeToWrite(reuse, dvd, parent, options);
  if (reuse && reuse->hunk_bytes() != shape.hunk) reuse = nullptr;
  if (reuse) reuse->WaitAhead();
  const bool subcode = KeepsSubcode(reuse, dvd, tracks);
  const size_t frame_bytes = shape.frame, hunk_bytes = shape.hunk,
               frames_per_hunk = shape.hunk / shape.frame;
  const FramePlaces places = PlacesOf(tracks, shape.padding);
  const uint64_t logical = static_cast<uint64_t>(places.frames) * frame_bytes;
  const uint64_t hunks = (logical + hunk_bytes - 1) / hunk_bytes;

  const uint64_t meta_offset = kHeaderSize;
  auto [metadata, checks] = MetadataOf(tracks, subcode ? reuse : nullptr, kind);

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
  std::vector<uint32_t> copies;
  std::unordered_map<uint64_t, uint32_t> shared_at;  // a stored place's first hunk
  const size_t batch_hunks = std::clamp<size_t>(kBatchBytes / hunk_bytes, 1, kBatch);
  // Two batches: the data's SHA-1 of one runs on while it is compressed
  // and the next is read.
  std::vector<uint8_t> batches[2], run_bytes, subcode_bytes;
  std::vector<BytePiece> pieces;
  BatchSources from;
  from.reuse = reuse;
  from.parent = parent;
  batches[0].resize(batch_hunks * hunk_bytes);
  batches[1].resize(batch_hunks * hunk_bytes);
  struct Joined {  // a thread, joined however the writing ends
    std::thread thread;
    ~Joined() { Join(); }
    void Join() {
      if (thread.joinable()) thread.join();
    }
  } hashing;
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  for (uint64_t h0 = 0; h0 < hunks; h0 += batch_hunks) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(batch_hunks, hunks - h0));
    std::vector<uint8_t>& batch = batches[h0 / batch_hunks % 2];
    ReadFrames(bin, tracks, {places.frame_of, places.byte_of}, shape,
               static_cast<int64_t>(h0 * frames_per_hunk), count * frames_per_hunk, batch.data(),
               &run_bytes);
    // The subcode the earlier CHD's frames hold, which the BIN has not:
    // in the frames as they were (the tracks' frames are the same).
    if (subcode) {
      const size_t frames_here = count * frames_per_hunk;
      subcode_bytes.resize(frames_here * kSubcode);
      reuse->ReadSubcode(static_cast<int64_t>(h0 * frames_per_hunk),
                         static_cast<int64_t>(frames_here), subcode_bytes.data());
      reuse->WaitAhead();
      for (size_t f = 0; f < frames_here; ++f)
        std::memcpy(batch.data() + f * frame_bytes + kRawSectorSize,
                    subcode_bytes.data() + f * kSubcode, kSubcode);
    }
    const size_t used =
        static_cast<size_t>(std::min<uint64_t>(count * hunk_bytes, logical - h0 * hunk_bytes));
    progress::Step(static_cast<int64_t>(used));
    // The SHA-1 of the batch before is done with: this one's goes on,
    // alongside the compression and the next batch's read.
    hashing.Join();
    hashing.thread = std::thread([&raw_sha, &batch, used] { raw_sha.Add(batch.data(), used); });
    ReadSources(h0, count, logical, hunk_bytes, &from);
    std::vector<Compressed> made =
        StoreBatch(shape, from, logical, batch.data(), h0, count, workers);
    CopiesOfShared(h0, &made, &shared_at);
    // The batch's hunks in one gathered write.
    pieces.clear();
    for (Compressed& one : made)
      if (!one.bytes.empty())
        pieces.push_back({reinterpret_cast<char*>(one.bytes.data()), one.bytes.size()});
    out.WriteGather(pieces.data(), static_cast<int>(pieces.size()));
    for (const Compressed& one : made) {
      types.push_back(one.type);
      lengths.push_back(static_cast<uint32_t>(one.bytes.size()));
      crcs.push_back(one.crc);
      copies.push_back(one.copy_of);
    }
  }

  const uint64_t map_offset =
      WriteMap(out, {types, lengths, crcs, copies}, first_hunk, static_cast<uint32_t>(hunk_bytes),
               static_cast<uint32_t>(frame_bytes));

  // The SHA-1 of the data, and of it with the metadata's.
  hashing.Join();
  FillHeader(shape, {logical, map_offset, meta_offset}, raw_sha.Finish(), &checks,
             parent ? parent->sha1() : std::string(), &header);
  out.SetPosition(0);
  out.WriteExact(header.data(), static_cast<int64_t>(header.size()));
}
