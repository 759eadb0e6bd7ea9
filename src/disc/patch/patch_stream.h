// What the three patch formats share: the file a patch is made from and
// the file it makes, as their readers and writers see them, and a patch
// file read as a run of bytes that ends where the file does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/file_stream.h"

enum class PatchFormat { Xdelta, Ppf, Bps, Ips, Ups };

// The format a patch's name asks for (.xdelta, .xd3, .vcdiff, .ppf, .bps,
// .ips, .ups); false for any other name.
bool FormatOfName(const std::string& name, PatchFormat* format);
// "xdelta", "ppf", "bps", "ips" or "ups".
const char* NameOfFormat(PatchFormat format);

// The file a patch applies to (or was made from).
class PatchSource {
 public:
  virtual ~PatchSource() = default;
  virtual int64_t Size() const = 0;
  // `count` bytes from `offset`, all inside Size().  Throws EStreamError.
  virtual void Read(int64_t offset, int64_t count, uint8_t* bytes) = 0;
  // True for a source that may be read on two threads at once.
  virtual bool ReadsAtOnce() const { return false; }
};

// The file a patch's reader makes: bytes put at their places, in any order
// (a later put wins), and read back once put.
class PatchTarget {
 public:
  virtual ~PatchTarget() = default;
  virtual void Put(int64_t offset, const uint8_t* bytes, int64_t count) = 0;
  // Bytes put before (a byte never put: the source's at its place, zero past
  // its end).
  virtual void Get(int64_t offset, int64_t count, uint8_t* bytes) = 0;
  // `count` bytes from `offset` are the source's at the same place
  // (`bytes`): put as they stand (for a target that holds what differs from
  // the source, nothing to do, and nothing to compare).
  virtual void Same(int64_t offset, const uint8_t* bytes, int64_t count) = 0;
};

// What a diff hands a patch's writer: the target in order, each stretch
// either bytes of the source (from `source_offset`) or bytes of its own;
// `before` holds the source's bytes at the same place (`before_count` of
// them, fewer past the source's end), for a format that keeps undo data.
// A copy's `bytes` may be null where NeedsAllBytes is false: a VCDIFF
// window of such copies carries no Adler-32, a PPF patch needs none.
class DeltaSink {
 public:
  virtual ~DeltaSink() = default;
  // False for a writer that takes copies without their bytes, and needs no
  // CRC of the whole files.
  virtual bool NeedsAllBytes() const { return true; }
  virtual void Copy(int64_t source_offset, const uint8_t* bytes, int64_t count) = 0;
  virtual void Literal(const uint8_t* bytes, int64_t count, const uint8_t* before,
                       int64_t before_count) = 0;
  // True for a writer that takes copies of the target's own earlier bytes
  // (VCDIFF, BPS); PPF has none.
  virtual bool TakesTargetCopies() const { return false; }
  // `count` bytes (`bytes`) the target had before, from its byte `from`
  // (which may run into the bytes it makes, as a run does); only where
  // TakesTargetCopies.
  virtual void TargetCopy(int64_t from, const uint8_t* bytes, int64_t count) {
    (void)from;
    Literal(bytes, count, nullptr, 0);
  }
  // Ends a VCDIFF window here, so that stretches of known bytes stand in
  // windows of their own; the other formats have none.
  virtual void Cut() {}
  // The end: the CRC-32s (zlib's) of the whole source and target.
  virtual void Finish(uint32_t source_crc, uint32_t target_crc) = 0;
};

// The largest file a patch may make: more than the largest disc holds (a
// four-layer BD-XL, 128 GB), so that a patch of a few bytes cannot make a
// file that fills the disk it is written to.
constexpr int64_t kMaxPatchTarget = int64_t{128} << 30;

// A patch file read from its start: every read past its end, and every
// number that does not fit, is a damaged patch (EDiscError(BadInput) naming
// it).
class PatchBytes {
 public:
  PatchBytes(TFileStreamMy& file, std::string name);
  int64_t size() const { return size_; }
  int64_t position() const { return position_; }
  int64_t left() const { return size_ - position_; }
  const std::string& name() const { return name_; }
  void Seek(int64_t position);
  uint8_t Byte();
  void Read(uint8_t* bytes, int64_t count);
  uint64_t Little(int bytes);  // a little-endian number of 1 to 8 bytes
  // A damaged patch: throws EDiscError(BadInput) "NAME: WHY".
  [[noreturn]] void Damaged(const std::string& why) const;
  // Refuses (EDiscError(BadInput)) a patch that makes a file of more than
  // kMaxPatchTarget bytes, before a byte of it is made.
  void CheckTarget(uint64_t size) const;

 private:
  void Fill();
  TFileStreamMy& file_;
  std::string name_;
  int64_t size_, position_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t buffer_at_ = 0;  // the file's byte where buffer_ starts
};

// Writes a patch file through a buffer.  Throws EStreamError.
class PatchOut {
 public:
  explicit PatchOut(TFileStreamMy& file) : file_(file) {}
  void Put(const uint8_t* bytes, size_t count);
  void Byte(uint8_t byte) { Put(&byte, 1); }
  void Little(uint64_t value, int bytes);
  void Flush();
  int64_t written() const { return written_; }
  uint32_t crc() const { return crc_; }  // CRC-32 of every byte put

 private:
  TFileStreamMy& file_;
  std::vector<uint8_t> buffer_;
  int64_t written_ = 0;
  uint32_t crc_ = 0;
};

// `value` as eight hex digits, as checksums are named to the user.
std::string HexOf(uint32_t value);

// CRC-32 (zlib's) of `count` bytes, carried on from `crc`.
uint32_t Crc32Of(uint32_t crc, const uint8_t* bytes, int64_t count);

// A number as BPS and UPS write them: seven bits a byte, lowest first, the
// last byte's top bit set, each further byte counting from where the
// shorter numbers end.  One past 2^62 is damage.
uint64_t TakeLinkedNumber(PatchBytes& patch);

// The CRC-32 of the whole of `source`.  Throws EStreamError.
uint32_t Crc32OfSource(PatchSource& source);

// BPS and UPS end with the CRC-32 of every byte before it: damage when it
// does not match (EDiscError(BadInput)).  Leaves the position undefined.
void CheckOwnCrc(PatchBytes& patch);

// What a patch's reader found in it.
struct PatchFacts {
  int64_t target_size = 0;
  std::string description;  // as the patch holds it
  bool undo = false;        // a PPF's undo data
  // The patch checked its source (a CRC-32, an Adler-32 a window, a PPF's
  // block check, size or undo data): a patch without it applies to any file
  // its copies fit in.
  bool source_checked = true;
};

// How a reader is asked to go: the patch applied, or (PPF) undone.
enum class PatchWay { Apply, Undo };
