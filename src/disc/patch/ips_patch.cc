#include "disc/patch/ips_patch.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

uint32_t Big(PatchBytes& patch, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | patch.Byte();
  return value;
}

constexpr uint32_t kEnd = 0x454f46;  // "EOF", where a place would stand

}  // namespace

PatchFacts ReadIps(PatchBytes& patch, PatchSource& source, PatchTarget& target) {
  patch.Seek(0);
  uint8_t magic[5];
  if (patch.size() < 8) patch.Damaged("too short for an IPS patch");
  patch.Read(magic, 5);
  if (std::memcmp(magic, "PATCH", 5) != 0) patch.Damaged("not an IPS patch");
  // The records are laid over one another first, so that a patch of many
  // records over the same bytes does its work in memory, bounded by the
  // largest file it can reach; what they cover is then put once.
  std::vector<uint8_t> bytes;
  std::vector<bool> covered;
  const auto cover = [&](uint32_t at, uint32_t count) {
    if (bytes.size() < at + count) {
      bytes.resize(at + count);
      covered.resize(at + count);
    }
    std::fill(covered.begin() + at, covered.begin() + at + count, true);
    return bytes.data() + at;
  };
  for (;;) {
    if (patch.left() < 3) patch.Damaged("it ends before its EOF");
    const uint32_t at = Big(patch, 3);
    if (at == kEnd) break;
    if (patch.left() < 2) patch.Damaged("a record past its end");
    const uint32_t count = Big(patch, 2);
    if (count > 0) {
      if (count > static_cast<uint64_t>(patch.left())) patch.Damaged("a record past its end");
      patch.Read(cover(at, count), count);
      continue;
    }
    if (patch.left() < 3) patch.Damaged("a run past its end");
    const uint32_t run = Big(patch, 2);
    const uint8_t value = patch.Byte();
    if (run > 0) std::memset(cover(at, run), value, run);
  }
  int64_t size = std::max(source.Size(), static_cast<int64_t>(bytes.size()));
  if (patch.left() == 3)
    size = Big(patch, 3);
  else if (patch.left() != 0)
    patch.Damaged(std::to_string(patch.left()) + " bytes after its EOF");
  for (size_t i = 0; i < covered.size() && static_cast<int64_t>(i) < size;) {
    if (!covered[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < covered.size() && covered[end] && static_cast<int64_t>(end) < size) ++end;
    target.Put(static_cast<int64_t>(i), bytes.data() + i, static_cast<int64_t>(end - i));
    i = end;
  }
  PatchFacts facts;
  facts.target_size = size;
  facts.source_checked = false;
  return facts;
}
