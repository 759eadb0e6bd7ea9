#include "disc/patch/vcdiff_patch.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "disc/image/disc_error.h"
#include "disc/patch/djw_huffman.h"
#include "disc/patch/fgk_huffman.h"
#include "disc/patch/source_cache.h"
#include "ls/file_paths.h"

namespace {

constexpr uint8_t kMagic[4] = {0xd6, 0xc3, 0xc4, 0x00};
// The header's bits, the window's and the delta's.
constexpr uint8_t kSecondary = 0x01, kCodeTable = 0x02, kAppHeader = 0x04;
constexpr uint8_t kFromSource = 0x01, kFromTarget = 0x02, kAdler32 = 0x04;
constexpr uint8_t kDataComp = 0x01, kInstComp = 0x02, kAddrComp = 0x04;
constexpr uint8_t kLzma = 2;  // xdelta3's number for LZMA
constexpr int64_t kWindow = int64_t{1} << 23;
constexpr int kNear = 4, kSame = 3;
constexpr uint64_t kSameSlots = uint64_t{kSame} * 256;
constexpr uint64_t kLzmaMemory = uint64_t{1} << 28;
constexpr uint32_t kAdlerStart = 1;  // Adler-32 of no bytes

enum Kind : uint8_t { Noop, Add, Run, Copy };

struct Half {
  Kind kind = Noop;
  uint8_t size = 0, mode = 0;
};
struct Code {
  Half first, second;
};

// The default code table of RFC 3284, section 5.6.
std::array<Code, 256> DefaultTable() {
  std::array<Code, 256> table{};
  size_t i = 0;
  table[i++].first = {Run, 0, 0};
  for (int size = 0; size <= 17; ++size) table[i++].first = {Add, static_cast<uint8_t>(size), 0};
  for (int mode = 0; mode < 9; ++mode) {
    table[i++].first = {Copy, 0, static_cast<uint8_t>(mode)};
    for (int size = 4; size <= 18; ++size)
      table[i++].first = {Copy, static_cast<uint8_t>(size), static_cast<uint8_t>(mode)};
  }
  for (int mode = 0; mode < 6; ++mode)
    for (int add = 1; add <= 4; ++add)
      for (int copy = 4; copy <= 6; ++copy)
        table[i++] = {{Add, static_cast<uint8_t>(add), 0},
                      {Copy, static_cast<uint8_t>(copy), static_cast<uint8_t>(mode)}};
  for (int mode = 6; mode < 9; ++mode)
    for (int add = 1; add <= 4; ++add)
      table[i++] = {{Add, static_cast<uint8_t>(add), 0}, {Copy, 4, static_cast<uint8_t>(mode)}};
  for (int mode = 0; mode < 9; ++mode)
    table[i++] = {{Copy, 4, static_cast<uint8_t>(mode)}, {Add, 1, 0}};
  return table;
}

void PutNumber(std::vector<uint8_t>* out, uint64_t value) {
  uint8_t bytes[10];
  int n = 0;
  do {
    bytes[n++] = static_cast<uint8_t>(value & 0x7f);
    value >>= 7;
  } while (value != 0);
  while (n > 0) {
    --n;
    out->push_back(static_cast<uint8_t>(bytes[n] | (n > 0 ? 0x80 : 0)));
  }
}

// The address cache of RFC 3284, section 5.1.
struct AddressCache {
  uint64_t near[kNear] = {};
  uint64_t same[kSameSlots] = {};
  int next = 0;
  void Update(uint64_t address) {
    near[next] = address;
    next = (next + 1) % kNear;
    same[address % kSameSlots] = address;
  }
};

// xdelta3's LZMA sections: each kind of section (data, instructions,
// addresses) is one xz stream across the whole patch, flushed at the end of
// each section of that kind and never finished.
class SectionEncoder {
 public:
  // `dictionary`: the bytes back a match may reach (the encoder's memory is
  // about eleven times that, taken when it first compresses).
  explicit SectionEncoder(uint32_t dictionary) : dictionary_(dictionary) {}
  ~SectionEncoder() { lzma_end(&stream_); }
  SectionEncoder(const SectionEncoder&) = delete;
  SectionEncoder& operator=(const SectionEncoder&) = delete;
  // The compressed bytes of `raw`, the stream flushed after them.
  std::vector<uint8_t> Compress(const std::vector<uint8_t>& raw) {
    if (!started_) {
      lzma_options_lzma options;
      lzma_lzma_preset(&options, 9);
      options.dict_size = dictionary_;
      const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
      if (lzma_stream_encoder(&stream_, filters, LZMA_CHECK_NONE) != LZMA_OK)
        throw EStreamError(StreamFault::NoBuffer, "the LZMA encoder cannot start");
      started_ = true;
    }
    std::vector<uint8_t> out(raw.size() + raw.size() / 2 + 4096);
    stream_.next_in = raw.data();
    stream_.avail_in = raw.size();
    size_t made = 0;
    for (;;) {
      stream_.next_out = out.data() + made;
      stream_.avail_out = out.size() - made;
      const lzma_ret result = lzma_code(&stream_, LZMA_SYNC_FLUSH);
      made = out.size() - stream_.avail_out;
      if (result == LZMA_STREAM_END) break;
      if (result != LZMA_OK) throw EStreamError(StreamFault::NoBuffer, "LZMA compression failed");
      if (stream_.avail_out == 0) out.resize(out.size() * 2);
    }
    out.resize(made);
    return out;
  }

 private:
  uint32_t dictionary_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
};

// False for bytes a fast deflate of samples of them shrinks by under 2 %,
// and for a few bytes, which the stream's flush would outweigh.
bool WorthCompressing(const std::vector<uint8_t>& raw) {
  constexpr size_t kSample = 16384, kFew = 64;
  if (raw.size() < kFew) return false;
  if (raw.size() < 4 * kSample) return true;
  uLong in = 0, out = 0;
  std::vector<uint8_t> packed(compressBound(kSample));
  for (size_t at : {size_t{0}, raw.size() / 2, raw.size() - kSample}) {
    uLongf size = static_cast<uLongf>(packed.size());
    if (compress2(packed.data(), &size, raw.data() + at, kSample, 1) != Z_OK) return true;
    in += kSample;
    out += size;
  }
  return out < in - in / 50;
}

class VcdiffWriter : public DeltaSink {
 public:
  VcdiffWriter(PatchOut& out, VcdiffForm form) : out_(out), form_(form) {
    out_.Put(kMagic, 4);
    if (form_ == VcdiffForm::Lzma) {
      out_.Byte(kSecondary);
      out_.Byte(kLzma);
    } else {
      out_.Byte(0);
    }
  }
  void Copy(int64_t source_offset, const uint8_t* bytes, int64_t count) override {
    while (count > 0) {
      const int64_t n = std::min(count, kWindow - size_);
      if (!steps_.empty() && steps_.back().kind == Step::kSource &&
          steps_.back().from + steps_.back().size == source_offset)
        steps_.back().size += n;
      else
        steps_.push_back({Step::kSource, source_offset, n});
      low_ = std::min(low_, source_offset);
      high_ = std::max(high_, source_offset + n);
      Take(bytes, n);
      source_offset += n;
      if (bytes) bytes += n;
      count -= n;
    }
  }
  void Literal(const uint8_t* bytes, int64_t count, const uint8_t*, int64_t) override {
    while (count > 0) {
      const int64_t n = std::min(count, kWindow - size_);
      if (!steps_.empty() && steps_.back().kind == Step::kAdd)
        steps_.back().size += n;
      else
        steps_.push_back({Step::kAdd, 0, n});
      data_.insert(data_.end(), bytes, bytes + n);
      Take(bytes, n);
      bytes += n;
      count -= n;
    }
  }
  bool TakesTargetCopies() const override { return true; }
  // A copy of the window's own earlier bytes; what lies before the window
  // (a window ended between the copy and its bytes) is added instead.
  void TargetCopy(int64_t from, const uint8_t* bytes, int64_t count) override {
    while (count > 0) {
      const int64_t n = std::min(count, kWindow - size_);
      if (from < window_at_) {
        Literal(bytes, n, nullptr, 0);
      } else {
        const int64_t place = from - window_at_;
        if (!steps_.empty() && steps_.back().kind == Step::kTarget &&
            steps_.back().from + steps_.back().size == place)
          steps_.back().size += n;
        else
          steps_.push_back({Step::kTarget, place, n});
        Take(bytes, n);
      }
      from += n;
      bytes += n;
      count -= n;
    }
  }
  void Cut() override {
    if (size_ > 0) Emit();
  }
  void Finish(uint32_t, uint32_t) override {
    if (size_ > 0 || !written_any_) Emit();
    out_.Flush();
  }
  bool NeedsAllBytes() const override { return false; }

 private:
  struct Step {
    enum Kind : uint8_t { kAdd, kSource, kTarget } kind;
    int64_t from;  // the source's byte, or the window's (kTarget)
    int64_t size;
  };
  // The window's Adler-32, carried on while its bytes are all known.
  void Take(const uint8_t* bytes, int64_t n) {
    if (!bytes) unknown_ = true;
    if (!unknown_) adler_ = static_cast<uint32_t>(adler32_z(adler_, bytes, static_cast<size_t>(n)));
    size_ += n;
    if (size_ == kWindow) Emit();
  }
  void Emit() {
    written_any_ = true;
    const bool source = high_ > low_;
    const uint64_t segment = source ? static_cast<uint64_t>(high_ - low_) : 0;
    std::vector<uint8_t> inst, addr;
    AddressCache cache;
    uint64_t here = segment;
    for (const Step& step : steps_) {
      if (step.kind == Step::kAdd) {
        if (step.size <= 17) {
          inst.push_back(static_cast<uint8_t>(1 + step.size));
        } else {
          inst.push_back(1);
          PutNumber(&inst, static_cast<uint64_t>(step.size));
        }
      } else {
        // A window's own bytes follow its source segment in its addresses.
        const uint64_t address = step.kind == Step::kSource
                                     ? static_cast<uint64_t>(step.from - low_)
                                     : segment + static_cast<uint64_t>(step.from);
        // The mode that writes the address in the fewest bytes.
        std::vector<uint8_t> best, trial;
        int best_mode = 0;
        PutNumber(&best, address);
        const auto consider = [&](int mode, uint64_t value) {
          trial.clear();
          PutNumber(&trial, value);
          if (trial.size() < best.size()) {
            best = trial;
            best_mode = mode;
          }
        };
        consider(1, here - address);
        for (int i = 0; i < kNear; ++i)
          if (address >= cache.near[i]) consider(2 + i, address - cache.near[i]);
        if (cache.same[address % kSameSlots] == address) {
          best.assign(1, static_cast<uint8_t>(address % 256));
          best_mode = 2 + kNear + static_cast<int>(address % kSameSlots / 256);
        }
        cache.Update(address);
        const int base = 19 + best_mode * 16;
        if (step.size >= 4 && step.size <= 18) {
          inst.push_back(static_cast<uint8_t>(base + step.size - 3));
        } else {
          inst.push_back(static_cast<uint8_t>(base));
          PutNumber(&inst, static_cast<uint64_t>(step.size));
        }
        addr.insert(addr.end(), best.begin(), best.end());
      }
      here += static_cast<uint64_t>(step.size);
    }
    uint8_t delta_indicator = 0;
    std::vector<uint8_t> sections[3] = {std::move(data_), std::move(inst), std::move(addr)};
    // A section goes through its kind's stream unless a quick deflate
    // shows it does not compress (random or compressed data: LZMA at its
    // slowest for nothing); one left out leaves the stream as it was.
    for (int i = 0; i < 3; ++i) {
      if (form_ != VcdiffForm::Lzma || sections[i].empty() || !WorthCompressing(sections[i]))
        continue;
      const std::vector<uint8_t> packed = encoders_[i].Compress(sections[i]);
      std::vector<uint8_t> framed;
      PutNumber(&framed, sections[i].size());
      framed.insert(framed.end(), packed.begin(), packed.end());
      sections[i] = std::move(framed);
      delta_indicator |= static_cast<uint8_t>(1 << i);
    }
    const uint32_t adler = adler_;
    if (form_ == VcdiffForm::Plain) unknown_ = true;  // no checksum is written
    std::vector<uint8_t> body;
    PutNumber(&body, static_cast<uint64_t>(size_));
    body.push_back(delta_indicator);
    for (const std::vector<uint8_t>& section : sections) PutNumber(&body, section.size());
    if (!unknown_)
      for (int i = 3; i >= 0; --i) body.push_back(static_cast<uint8_t>(adler >> (8 * i)));
    std::vector<uint8_t> head;
    head.push_back(static_cast<uint8_t>((source ? kFromSource : 0) | (unknown_ ? 0 : kAdler32)));
    if (source) {
      PutNumber(&head, segment);
      PutNumber(&head, static_cast<uint64_t>(low_));
    }
    uint64_t length = body.size();
    for (const std::vector<uint8_t>& section : sections) length += section.size();
    PutNumber(&head, length);
    out_.Put(head.data(), head.size());
    out_.Put(body.data(), body.size());
    for (const std::vector<uint8_t>& section : sections) out_.Put(section.data(), section.size());
    adler_ = kAdlerStart;
    window_at_ += size_;
    size_ = 0;
    steps_.clear();
    data_.clear();
    low_ = INT64_MAX;
    high_ = 0;
    unknown_ = false;
  }

  PatchOut& out_;
  VcdiffForm form_;
  // Data, instructions, addresses: a window's worth of data, less of the others.
  SectionEncoder encoders_[3] = {SectionEncoder(uint32_t{1} << 23),
                                 SectionEncoder(uint32_t{1} << 20),
                                 SectionEncoder(uint32_t{1} << 20)};
  std::vector<uint8_t> data_;
  uint32_t adler_ = kAdlerStart;
  int64_t size_ = 0;       // the window's target bytes so far
  int64_t window_at_ = 0;  // the target's byte where the window starts
  std::vector<Step> steps_;
  int64_t low_ = INT64_MAX, high_ = 0;
  bool written_any_ = false;
  bool unknown_ = false;  // a copy's bytes were not given: the window has no Adler-32
};

// A VCDIFF number (seven bits a byte, most significant first) from
// `bytes`, the patch file or a section of it; one past 2^62 is damage.
template <typename Bytes>
uint64_t TakeNumber(Bytes& bytes, const PatchBytes& patch) {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    const uint8_t byte = bytes.Byte();
    value = value << 7 | (byte & 0x7f);
    if (!(byte & 0x80)) return value;
    if (value > (uint64_t{1} << 55)) break;
  }
  patch.Damaged("a number too large");
}

// A section of a window: its bytes, read from the front.
class Section {
 public:
  Section(PatchBytes& patch, std::vector<uint8_t> bytes)
      : patch_(patch), bytes_(std::move(bytes)) {}
  bool done() const { return at_ == bytes_.size(); }
  uint8_t Byte() {
    if (done()) patch_.Damaged("a window's section ends too soon");
    return bytes_[at_++];
  }
  const uint8_t* Take(uint64_t count) {
    if (count > bytes_.size() - at_) patch_.Damaged("a window's section ends too soon");
    const uint8_t* bytes = bytes_.data() + at_;
    at_ += count;
    return bytes;
  }
  uint64_t Number() { return TakeNumber(*this, patch_); }

 private:
  PatchBytes& patch_;
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// The reading side of secondary compression: what each compressed section
// of a kind decodes to.
class SectionDecoder {
 public:
  virtual ~SectionDecoder() = default;
  // Exactly raw->size() bytes from the section's `count` bytes; false when
  // they do not decode to that many.
  virtual bool Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>* raw) = 0;
};

// LZMA (see SectionEncoder): the stream's bytes carried from one section of
// the kind to the next.
class LzmaSections : public SectionDecoder {
 public:
  LzmaSections() = default;
  ~LzmaSections() override { lzma_end(&stream_); }
  LzmaSections(const LzmaSections&) = delete;
  LzmaSections& operator=(const LzmaSections&) = delete;
  bool Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>* raw) override {
    if (!started_) {
      if (lzma_stream_decoder(&stream_, kLzmaMemory, 0) != LZMA_OK) return false;
      started_ = true;
    }
    kept_.insert(kept_.end(), bytes, bytes + count);
    stream_.next_in = kept_.data();
    stream_.avail_in = kept_.size();
    stream_.next_out = raw->data();
    stream_.avail_out = raw->size();
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK && stream_.avail_out > 0) {
      const size_t in = stream_.avail_in, out = stream_.avail_out;
      result = lzma_code(&stream_, LZMA_RUN);
      if (stream_.avail_in == in && stream_.avail_out == out) break;
    }
    kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(stream_.avail_in));
    return stream_.avail_out == 0 && (result == LZMA_OK || result == LZMA_STREAM_END);
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  std::vector<uint8_t> kept_;
};

class DjwSections : public SectionDecoder {
 public:
  bool Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>* raw) override {
    return DecodeDjw(bytes, count, raw);
  }
};

class FgkSections : public SectionDecoder {
 public:
  bool Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>* raw) override {
    return decoder_.Decode(bytes, count, raw);
  }

 private:
  FgkDecoder decoder_;
};

// xdelta3's numbers of its secondary compressors.
constexpr uint8_t kDjw = 1, kFgk = 16;

// The three decoders (data, instructions, addresses) of compressor `id`;
// an empty vector for one zudrel-disc does not know.
std::vector<std::unique_ptr<SectionDecoder>> DecodersOf(uint8_t id) {
  std::vector<std::unique_ptr<SectionDecoder>> decoders;
  for (int i = 0; i < 3; ++i) {
    if (id == kLzma)
      decoders.push_back(std::make_unique<LzmaSections>());
    else if (id == kDjw)
      decoders.push_back(std::make_unique<DjwSections>());
    else if (id == kFgk)
      decoders.push_back(std::make_unique<FgkSections>());
  }
  return decoders;
}

// A section's bytes: as they stand, or (compressed) what its kind's stream
// makes of them, at most `limit` bytes.
std::vector<uint8_t> SectionBytes(PatchBytes& patch, uint64_t length, bool compressed,
                                  uint64_t limit, SectionDecoder* decoder) {
  std::vector<uint8_t> stored(static_cast<size_t>(length));
  patch.Read(stored.data(), static_cast<int64_t>(length));
  if (!compressed) return stored;
  uint64_t size = 0;
  size_t at = 0;
  for (;;) {
    if (at == stored.size() || at == 10) patch.Damaged("a compressed section without its size");
    const uint8_t byte = stored[at++];
    size = size << 7 | (byte & 0x7f);
    if (!(byte & 0x80)) break;
  }
  if (size > limit) patch.Damaged("a compressed section too large");
  std::vector<uint8_t> raw(static_cast<size_t>(size));
  if (!decoder->Decode(stored.data() + at, stored.size() - at, &raw))
    patch.Damaged("a compressed section that does not decode");
  return raw;
}

}  // namespace

std::unique_ptr<DeltaSink> NewVcdiffWriter(PatchOut& out, VcdiffForm form) {
  return std::make_unique<VcdiffWriter>(out, form);
}

namespace {

// xdelta3's application header, "TARGET/T/SOURCE/S": T and S name a
// compression the files were decoded from before they were compared (G
// gzip, B bzip2, Z compress, Y xz).  Such a patch is of the decompressed
// bytes: given the compressed source itself (its magic at its start), it
// could only fail.
void RefuseCompressedSource(PatchBytes& patch, const std::string& header, PatchSource& source) {
  std::vector<std::string> fields(1);
  for (char c : header) {
    if (c == '/')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  if (fields.size() != 4) return;
  struct Packer {
    const char* letter;
    const char* tool;
    std::string magic;
  };
  const Packer kinds[] = {{"G", "gzip", "\x1F\x8B"},
                          {"B", "bzip2", "BZh"},
                          {"Z", "compress", "\x1F\x9D"},
                          {"Y", "xz",
                           std::string("\xFD"
                                       "7zXZ\0",
                                       6)}};
  uint8_t head[6] = {};
  const int64_t have = std::min<int64_t>(source.Size(), 6);
  if (have > 0) source.Read(0, have, head);
  for (const Packer& kind : kinds) {
    if (fields[3] != kind.letter || static_cast<int64_t>(kind.magic.size()) > have ||
        std::memcmp(head, kind.magic.data(), kind.magic.size()) != 0)
      continue;
    throw EDiscError(DiscFault::BadInput,
                     patch.name() + " was made by xdelta3 of the " + kind.tool +
                         "-decompressed files (its header: " + Abridged(header) +
                         "), and this file is " + kind.tool +
                         "-compressed: decompress it first, apply the patch to that, and "
                         "compress the result");
  }
}

}  // namespace

// The last steps of a window: its Adler-32 checked, its bytes put.  A large
// window's are taken on threads of their own while the next window is made
// (reading the source, summing, and writing the target then overlap; bytes
// put before their check fails go with the run, which fails).
class WindowFinish {
 public:
  WindowFinish() = default;
  WindowFinish(const WindowFinish&) = delete;
  WindowFinish& operator=(const WindowFinish&) = delete;
  // What the steps use stays as it is until Wait.
  void Start(size_t window_size, std::function<void()> check, std::function<void()> put) {
    if (window_size < kOnItsOwn) {
      check();
      put();
      return;
    }
    checked_ = std::async(std::launch::async, std::move(check));
    put_ = std::async(std::launch::async, std::move(put));
  }
  // Waits for the window started last; throws what its steps threw, the
  // check's first (bytes that fail it were never the file's).
  void Wait() {
    std::exception_ptr failure;
    for (std::future<void>* step : {&checked_, &put_})
      if (step->valid()) try {
          step->get();
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  // A smaller window is finished at once: threads would cost more.
  static constexpr size_t kOnItsOwn = size_t{1} << 18;
  std::future<void> checked_, put_;
};

// Damage (EDiscError(BadInput)) where window `number`'s bytes do not hold
// their Adler-32.
void CheckWindow(const std::vector<uint8_t>& window, uint32_t adler, int number,
                 const PatchBytes& patch) {
  const uint32_t sum =
      static_cast<uint32_t>(adler32_z(adler32_z(0, nullptr, 0), window.data(), window.size()));
  if (sum != adler)
    throw EDiscError(DiscFault::BadInput, patch.name() + ": window " + std::to_string(number) +
                                              " decodes to bytes whose Adler-32 is " + HexOf(sum) +
                                              ", not " + HexOf(adler) +
                                              ": the patch is for another file, or damaged");
}

// Puts a window's bytes (from the target's byte `made`): those copied from
// the same place of the source (`same`) as such.
void PutWindow(const std::vector<uint8_t>& window, int64_t made,
               const std::vector<std::pair<int64_t, int64_t>>& same, PatchTarget& target) {
  int64_t put_from = 0;
  for (const auto& [first, end] : same) {
    if (first > put_from) target.Put(made + put_from, window.data() + put_from, first - put_from);
    target.Same(made + first, window.data() + first, end - first);
    put_from = end;
  }
  const int64_t size = static_cast<int64_t>(window.size());
  if (size > put_from) target.Put(made + put_from, window.data() + put_from, size - put_from);
}

// Where a window's instructions make their bytes, and from what.
struct WindowWork {
  uint8_t win;
  uint64_t segment, segment_at;  // the copied segment, of the source or the target
  int64_t made;                  // the target's bytes before the window
  uint8_t* window;               // `size` bytes
  uint64_t size;
  SourceCache* blocks;
  PatchTarget* target;
  // The window's stretches copied from the same place of the source.
  std::vector<std::pair<int64_t, int64_t>>* same;
};

// Runs a window's instructions: the bytes they made (all of the window's,
// or it is damaged).
uint64_t RunWindow(const WindowWork& work, Section& data, Section& inst, Section& addr,
                   const PatchBytes& patch) {
  static const std::array<Code, 256> table = DefaultTable();
  const uint64_t segment = work.segment, segment_at = work.segment_at, size = work.size;
  const int64_t made = work.made;
  uint8_t* const window = work.window;
  std::vector<std::pair<int64_t, int64_t>>& same = *work.same;
  AddressCache cache;
  uint64_t here = 0;
  while (!inst.done()) {
    const Code& code = table[inst.Byte()];
    for (const Half& half : {code.first, code.second}) {
      if (half.kind == Noop) continue;
      const uint64_t count = half.size ? half.size : inst.Number();
      if (count > size - here) patch.Damaged("an instruction past its window's end");
      uint8_t* out = window + here;
      // An instruction may move no byte (its window, and so `out`, may
      // then be empty): it still takes its byte or address.
      if (half.kind == Run) {
        const uint8_t run = data.Byte();
        if (count > 0) std::memset(out, run, static_cast<size_t>(count));
      } else if (half.kind == Add) {
        const uint8_t* added = data.Take(count);
        if (count > 0) std::memcpy(out, added, static_cast<size_t>(count));
      } else {
        const uint64_t now = segment + here;
        uint64_t address;
        if (half.mode == 0) {
          address = addr.Number();
        } else if (half.mode == 1) {
          const uint64_t back = addr.Number();
          if (back > now) patch.Damaged("a copy from before the window");
          address = now - back;
        } else if (half.mode < 2 + kNear) {
          address = cache.near[half.mode - 2] + addr.Number();
        } else {
          address = cache.same[static_cast<size_t>(half.mode - 2 - kNear) * 256 + addr.Byte()];
        }
        if (address >= now) patch.Damaged("a copy from past where it writes");
        cache.Update(address);
        for (uint64_t left = count; left > 0;) {
          uint64_t n;
          if (address < segment) {
            n = std::min(left, segment - address);
            const int64_t from = static_cast<int64_t>(segment_at + address);
            if (work.win & kFromSource) {
              work.blocks->Read(from, static_cast<int64_t>(n), out);
              // The source's bytes at their own place: the target's as
              // they stand, not put again.
              const int64_t here_at = static_cast<int64_t>(out - window);
              if (from == made + here_at) {
                if (!same.empty() && same.back().second == here_at)
                  same.back().second += static_cast<int64_t>(n);
                else
                  same.emplace_back(here_at, here_at + static_cast<int64_t>(n));
              }
            } else {
              work.target->Get(from, static_cast<int64_t>(n), out);
            }
          } else {
            const uint64_t from = address - segment, written = static_cast<uint64_t>(out - window);
            n = std::min(left, written - from);
            std::memmove(out, window + from, static_cast<size_t>(n));
          }
          out += n;
          address += n;
          left -= n;
        }
      }
      here += count;
    }
  }
  return here;
}

PatchFacts ReadVcdiff(PatchBytes& patch, PatchSource& source, PatchTarget& target) {
  uint8_t magic[4];
  patch.Seek(0);
  if (patch.size() < 5) patch.Damaged("too short for a VCDIFF patch");
  patch.Read(magic, 4);
  if (std::memcmp(magic, kMagic, 3) != 0) patch.Damaged("not a VCDIFF patch");
  if (magic[3] == 'S')
    throw EDiscError(DiscFault::BadInput,
                     patch.name() +
                         ": open-vcdiff's extended VCDIFF (version 'S': sections "
                         "interleaved, a checksum), which zudrel-disc does not read: "
                         "encode it in standard VCDIFF (without -interleaved and "
                         "-checksum)");
  if (magic[3] != 0) patch.Damaged("a VCDIFF version other than 0");
  const uint8_t indicator = patch.Byte();
  if (indicator & ~(kSecondary | kCodeTable | kAppHeader)) patch.Damaged("unknown header bits");
  std::vector<std::unique_ptr<SectionDecoder>> decoders;  // data, instructions, addresses
  if (indicator & kSecondary) {
    const uint8_t id = patch.Byte();
    decoders = DecodersOf(id);
    if (decoders.empty())
      throw EDiscError(DiscFault::BadInput,
                       patch.name() + ": its sections are compressed by method " +
                           std::to_string(id) +
                           ", which is none of xdelta3's (lzma, djw, fgk): recode it with "
                           "xdelta3 -S lzma");
  }
  if (indicator & kCodeTable)
    throw EDiscError(
        DiscFault::BadInput,
        patch.name() + ": it has a code table of its own, which zudrel-disc does not read");
  PatchFacts facts;
  if (indicator & kAppHeader) {
    const uint64_t length = TakeNumber(patch, patch);
    if (length > static_cast<uint64_t>(patch.left())) patch.Damaged("a header past its end");
    facts.description.resize(static_cast<size_t>(std::min<uint64_t>(length, 4096)));
    patch.Read(reinterpret_cast<uint8_t*>(facts.description.data()),
               static_cast<int64_t>(facts.description.size()));
    patch.Seek(patch.position() + static_cast<int64_t>(length - facts.description.size()));
    RefuseCompressedSource(patch, facts.description, source);
  }
  SourceCache blocks(source);
  // Damage when a section says it is compressed and the header names no way.
  const auto decoder = [&](size_t kind) {
    return decoders.empty() ? nullptr : decoders[kind].get();
  };
  bool checked = false;  // a window's Adler-32 held
  int64_t made = 0;
  // The window being made, and the one made before it (put, and checked
  // while this one is made).
  std::vector<uint8_t> window, made_window;
  WindowFinish finish;
  // The window's stretches copied from the same place of the source.
  std::vector<std::pair<int64_t, int64_t>> same;
  for (int number = 1; patch.left() > 0; ++number) {
    // Damage found here is said after any of the window before.
    uint8_t win = 0;
    uint64_t size = 0;
    uint32_t adler = 0;
    try {
      win = patch.Byte();
      if (win & ~(kFromSource | kFromTarget | kAdler32) ||
          (win & (kFromSource | kFromTarget)) == (kFromSource | kFromTarget))
        patch.Damaged("unknown window bits");
      uint64_t segment = 0, segment_at = 0;
      if (win & (kFromSource | kFromTarget)) {
        segment = TakeNumber(patch, patch);
        segment_at = TakeNumber(patch, patch);
        const uint64_t limit = static_cast<uint64_t>((win & kFromSource) ? source.Size() : made);
        if (segment_at > limit || segment > limit - segment_at)
          throw EDiscError(DiscFault::BadInput,
                           patch.name() + ": window " + std::to_string(number) +
                               " copies from byte " + std::to_string(segment_at + segment) +
                               " of its " +
                               ((win & kFromSource) ? "source, which has " : "target, which has ") +
                               std::to_string(limit) + ": the patch is for another file");
      }
      const uint64_t length = TakeNumber(patch, patch);
      if (length > static_cast<uint64_t>(patch.left())) patch.Damaged("a window past its end");
      const int64_t body = patch.position();
      size = TakeNumber(patch, patch);
      if (size > static_cast<uint64_t>(kMaxVcdiffWindow))
        throw EDiscError(DiscFault::BadInput, patch.name() + ": window " + std::to_string(number) +
                                                  " makes " + std::to_string(size) +
                                                  " bytes, more than the " +
                                                  std::to_string(kMaxVcdiffWindow >> 20) +
                                                  " MiB a window may make here");
      patch.CheckTarget(static_cast<uint64_t>(made) + size);
      const uint8_t delta = patch.Byte();
      if (delta & ~(kDataComp | kInstComp | kAddrComp) || (delta && !(indicator & kSecondary)))
        patch.Damaged("unknown delta bits");
      uint64_t lengths[3];
      for (uint64_t& n : lengths) n = TakeNumber(patch, patch);
      if (win & kAdler32)
        for (int i = 0; i < 4; ++i) adler = adler << 8 | patch.Byte();
      const uint64_t used = static_cast<uint64_t>(patch.position() - body);
      if (used > length || lengths[0] > length - used || lengths[1] > length - used - lengths[0] ||
          lengths[2] != length - used - lengths[0] - lengths[1])
        patch.Damaged("a window whose sections do not add up");
      Section data(patch, SectionBytes(patch, lengths[0], delta & kDataComp, size, decoder(0)));
      Section inst(patch,
                   SectionBytes(patch, lengths[1], delta & kInstComp, 4 * size + 64, decoder(1)));
      Section addr(patch,
                   SectionBytes(patch, lengths[2], delta & kAddrComp, 10 * size + 64, decoder(2)));
      // Every byte is written by the window's instructions (fewer is damage,
      // found before the window is used): nothing to clear first.
      window.resize(static_cast<size_t>(size));
      same.clear();
      // A copy of the target reads what the window before put.
      if (win & kFromTarget) finish.Wait();
      const uint64_t here =
          RunWindow({win, segment, segment_at, made, window.data(), size, &blocks, &target, &same},
                    data, inst, addr, patch);
      if (here != size || !data.done() || !addr.done())
        patch.Damaged("window " + std::to_string(number) + " makes fewer bytes than it says");
    } catch (const EDiscError&) {
      finish.Wait();
      throw;
    }
    // The window before is finished before this one is: its bytes are
    // free for the next.
    finish.Wait();
    std::swap(window, made_window);
    if (win & kAdler32) checked = true;
    finish.Start(
        made_window.size(),
        [&made_window, &patch, win, adler, number] {
          if (win & kAdler32) CheckWindow(made_window, adler, number, patch);
        },
        [&made_window, &target, made, same = std::move(same)] {
          PutWindow(made_window, made, same, target);
        });
    made += static_cast<int64_t>(size);
  }
  finish.Wait();
  facts.target_size = made;
  facts.source_checked = checked;
  return facts;
}
