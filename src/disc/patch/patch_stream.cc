/*
 * Reads and writes patch files through a buffer and holds the number and checksum helpers their
 * formats share. PatchBytes keeps one window of the file and refills it when the position leaves
 * it; a read that would pass the end goes to Damaged, which throws. PatchOut gathers bytes, counts
 * them and carries their CRC-32 as they are put, before they reach the file. Its user must call
 * Flush at the end, as nothing else writes out a last part smaller than the buffer.
 */
#include "disc/patch/patch_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc/image/disc_error.h"
#include "disc/image/disc_image.h"

namespace {

constexpr int64_t kPatchBuffer = int64_t{1} << 16;

}  // namespace

bool FormatOfName(const std::string& name, PatchFormat* format) {
  const std::string kind = ExtensionOf(name);
  if (kind == ".xdelta" || kind == ".xd3" || kind == ".vcdiff") {
    *format = PatchFormat::Xdelta;
  } else if (kind == ".ppf") {
    *format = PatchFormat::Ppf;
  } else if (kind == ".bps") {
    *format = PatchFormat::Bps;
  } else if (kind == ".ips") {
    *format = PatchFormat::Ips;
  } else if (kind == ".ups") {
    *format = PatchFormat::Ups;
  } else {
    // `*format` is left as it was.
    return false;
  }
  return true;
}

const char* NameOfFormat(PatchFormat format) {
  switch (format) {
    case PatchFormat::Xdelta: return "xdelta";
    case PatchFormat::Ppf: return "ppf";
    case PatchFormat::Bps: return "bps";
    case PatchFormat::Ips: return "ips";
    case PatchFormat::Ups: return "ups";
  }
  return "";
}

PatchBytes::PatchBytes(TFileStreamMy& file, std::string name)
    : file_(file), name_(std::move(name)), size_(file.Size()) {}

void PatchBytes::Damaged(const std::string& why) const {
  throw EDiscError(DiscFault::BadInput, name_ + ": " + why + " (a damaged patch)");
}

void PatchBytes::CheckTarget(uint64_t size) const {
  // Compared unsigned, so that a size of 2^63 or more from a patch is refused too rather than
  // turning negative.
  if (size > static_cast<uint64_t>(kMaxPatchTarget))
    throw EDiscError(DiscFault::BadInput, name_ + ": it makes a file of " + std::to_string(size) +
                                              " bytes, more than a disc holds (at most " +
                                              std::to_string(kMaxPatchTarget) + ")");
}

void PatchBytes::Seek(int64_t position) {
  // The end itself is a valid place, with nothing left to read. The buffer is kept, so a move
  // inside it costs no read of the file.
  if (position < 0 || position > size_) Damaged("a place past its end");
  position_ = position;
}

void PatchBytes::Fill() {
  const int64_t n = std::min(kPatchBuffer, size_ - position_);
  buffer_.resize(static_cast<size_t>(n));
  file_.SetPosition(position_);
  file_.ReadExact(buffer_.data(), n);
  buffer_at_ = position_;
}

uint8_t PatchBytes::Byte() {
  uint8_t byte;
  Read(&byte, 1);
  return byte;
}

void PatchBytes::Read(uint8_t* bytes, int64_t count) {
  // The whole count is checked first, so a damaged patch throws before any of `bytes` is written.
  if (count < 0 || count > left()) Damaged("it ends too soon");
  while (count > 0) {
    // The buffer starts empty, so the first read fills it. A read longer than the buffer goes
    // round again: 100000 bytes from the start of a large patch take 65536 from one fill and 34464
    // from the next.
    if (position_ < buffer_at_ || position_ >= buffer_at_ + static_cast<int64_t>(buffer_.size()))
      Fill();
    const int64_t from = position_ - buffer_at_;
    const int64_t n = std::min(count, static_cast<int64_t>(buffer_.size()) - from);
    std::memcpy(bytes, buffer_.data() + from, static_cast<size_t>(n));
    bytes += n;
    count -= n;
    position_ += n;
  }
}

uint64_t PatchBytes::Little(int bytes) {
  uint8_t raw[8];
  Read(raw, bytes);
  uint64_t value = 0;
  // The last byte is the highest: 34 12 in hex gives 0x12, then 0x1234.
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | raw[i];
  return value;
}

void PatchOut::Put(const uint8_t* bytes, size_t count) {
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  crc_ = Crc32Of(crc_, bytes, static_cast<int64_t>(count));
  written_ += static_cast<int64_t>(count);
  // A large put is taken whole, so the buffer may grow past kPatchBuffer before it is written.
  if (buffer_.size() >= static_cast<size_t>(kPatchBuffer)) Flush();
}

void PatchOut::Little(uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
}

void PatchOut::Flush() {
  if (buffer_.empty()) return;
  file_.WriteExact(buffer_.data(), static_cast<int64_t>(buffer_.size()));
  buffer_.clear();
}

std::string HexOf(uint32_t value) {
  // Eight digits and the closing zero.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

uint32_t Crc32Of(uint32_t crc, const uint8_t* bytes, int64_t count) {
  while (count > 0) {
    // Pieces of at most 1 GiB fit a size_t even where it has 32 bits.
    const int64_t n = std::min<int64_t>(count, int64_t{1} << 30);
    crc = static_cast<uint32_t>(crc32_z(crc, bytes, static_cast<size_t>(n)));
    bytes += n;
    count -= n;
  }
  return crc;
}

uint64_t TakeLinkedNumber(PatchBytes& patch) {
  uint64_t value = 0, shift = 1;
  for (int i = 0; i < 10; ++i) {
    const uint8_t byte = patch.Byte();
    value += (byte & 0x7f) * shift;
    if (byte & 0x80) return value;
    shift <<= 7;
    // Adding the new shift makes longer numbers start where shorter ones end, so that no value has
    // two spellings: in hex, ff is 127, 00 80 is 128 and 00 81 is 256.
    value += shift;
    if (value > (uint64_t{1} << 62)) break;
  }
  patch.Damaged("a number too large");
}

uint32_t Crc32OfSource(PatchSource& source) {
  constexpr int64_t kChunk = int64_t{1} << 20;
  uint32_t crc = 0;
  std::vector<uint8_t> chunk(static_cast<size_t>(kChunk));
  // An empty source is never read and gives 0, the CRC-32 of no bytes.
  for (int64_t at = 0; at < source.Size();) {
    const int64_t n = std::min(kChunk, source.Size() - at);
    source.Read(at, n, chunk.data());
    crc = Crc32Of(crc, chunk.data(), n);
    at += n;
  }
  return crc;
}

void CheckOwnCrc(PatchBytes& patch) {
  constexpr int64_t kChunk = int64_t{1} << 20;
  if (patch.size() < 4) patch.Damaged("too short for its CRC-32");
  uint32_t crc = 0;
  std::vector<uint8_t> chunk(static_cast<size_t>(kChunk));
  patch.Seek(0);
  for (int64_t left = patch.size() - 4; left > 0;) {
    const int64_t n = std::min(left, kChunk);
    patch.Read(chunk.data(), n);
    crc = Crc32Of(crc, chunk.data(), n);
    left -= n;
  }
  // The loop stopped 4 bytes before the end, so this reads the stored CRC-32 and leaves the
  // position at the end; a reader must Seek before it goes on.
  if (patch.Little(4) != crc) patch.Damaged("its CRC-32 does not match its bytes");
}
