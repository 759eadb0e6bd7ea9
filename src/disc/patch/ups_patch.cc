/*
 * Applies a UPS patch in one pass, after its sizes and checksums have been matched against the
 * source. The footer is read before the runs, so a wrong source is refused before a byte is put.
 * Then `at` walks the target while `run` gathers XOR bytes, which the flush lambda combines with
 * the source's and puts. Last, the target is read back whole for its CRC-32, so damage found there
 * comes after the bytes were put.
 */
#include "disc/patch/ups_patch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc/image/disc_error.h"

namespace {

constexpr int64_t kFooter = 12;
constexpr int64_t kPiece = int64_t{1} << 16;

}  // namespace

PatchFacts ReadUps(PatchBytes& patch, PatchSource& source, PatchTarget& target) {
  // The least a patch can hold: 4 bytes of magic, one for each size, and the three CRC-32s, 18 in
  // all.
  if (patch.size() < 4 + 2 + kFooter) patch.Damaged("too short for a UPS patch");
  uint8_t magic[4];
  patch.Seek(0);
  patch.Read(magic, 4);
  if (std::memcmp(magic, "UPS1", 4) != 0) patch.Damaged("not a UPS patch");
  CheckOwnCrc(patch);
  patch.Seek(patch.size() - kFooter);
  const uint32_t source_crc = static_cast<uint32_t>(patch.Little(4));
  const uint32_t target_crc = static_cast<uint32_t>(patch.Little(4));
  patch.Seek(4);
  const uint64_t source_size = TakeLinkedNumber(patch), target_size = TakeLinkedNumber(patch);
  patch.CheckTarget(target_size);
  const int64_t size = source.Size();
  const uint32_t crc = Crc32OfSource(source);
  if (static_cast<uint64_t>(size) != source_size || crc != source_crc) {
    if (static_cast<uint64_t>(size) == target_size && crc == target_crc)
      throw EDiscError(DiscFault::BadInput,
                       patch.name() + " is applied already: the file is the one it makes");
    throw EDiscError(DiscFault::BadInput,
                     patch.name() + " is a UPS patch for a file of " + std::to_string(source_size) +
                         " bytes (CRC-32 " + HexOf(source_crc) + "), not this one of " +
                         std::to_string(size) + " (CRC-32 " + HexOf(crc) + ")");
  }
  const int64_t end = patch.size() - kFooter;
  const int64_t made = static_cast<int64_t>(target_size);
  std::vector<uint8_t> run, old;
  int64_t at = 0;
  // Each run's bytes, XORed into the source's (zero past its end), are put
  // a piece at a time.
  const auto flush = [&](int64_t first) {
    // Empty when a run's length is a multiple of kPiece: its last piece went out before the zero
    // was read.
    if (run.empty()) return;
    const int64_t n = static_cast<int64_t>(run.size());
    old.assign(run.size(), 0);
    // With a source of 100 bytes, a run of 20 at 90 reads 10; the other 10 are XORed with zero and
    // so stand as given.
    const int64_t held = std::clamp<int64_t>(size - first, 0, n);
    if (held > 0) source.Read(first, held, old.data());
    for (size_t i = 0; i < run.size(); ++i) run[i] ^= old[i];
    target.Put(first, run.data(), std::min(n, made - first));
    run.clear();
  };
  while (patch.position() < end) {
    const uint64_t skip = TakeLinkedNumber(patch);
    // A run up to the target's end leaves `at` one past `made` after its zero, so the room left is
    // held at 0, not -1.
    if (skip > static_cast<uint64_t>(std::max<int64_t>(made - at, 0)))
      patch.Damaged("a run past the target's end");
    at += static_cast<int64_t>(skip);
    int64_t first = at;
    for (;;) {
      if (patch.position() >= end) patch.Damaged("a run without its end");
      const uint8_t x = patch.Byte();
      if (x == 0) break;
      if (at >= made) patch.Damaged("a run past the target's end");
      run.push_back(x);
      ++at;
      if (static_cast<int64_t>(run.size()) == kPiece) {
        flush(first);
        first = at;
      }
    }
    flush(first);
    ++at;  // the zero that ends a run stands for a byte left as it is
  }
  // The target's CRC-32, of what was put over the source.
  uint32_t made_crc = 0;
  std::vector<uint8_t> piece(static_cast<size_t>(kPiece));
  for (int64_t from = 0; from < made; from += kPiece) {
    const int64_t n = std::min(kPiece, made - from);
    target.Get(from, n, piece.data());
    made_crc = Crc32Of(made_crc, piece.data(), n);
  }
  if (made_crc != target_crc)
    patch.Damaged("the target's CRC-32 is " + HexOf(made_crc) + ", not " + HexOf(target_crc));
  PatchFacts facts;
  facts.target_size = made;
  return facts;
}
