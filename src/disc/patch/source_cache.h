// The source of a patch as its copies read it: a patch may copy millions
// of small pieces from anywhere in a file of gigabytes, so small reads are
// served from a bounded cache of the source's pages (each page read once
// while it stays there), large ones read straight through.  Work is
// bounded by the bytes copied, memory by the cache.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "disc/patch/patch_stream.h"

class SourceCache : public PatchSource {
 public:
  explicit SourceCache(PatchSource& source) : source_(source) {}
  int64_t Size() const override { return source_.Size(); }
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override;

  static constexpr int64_t kPage = 4096;
  // 64 MiB at most, as xdelta3 holds of a source: a source of that size is
  // read once however its pieces are copied.
  static constexpr int64_t kPages = 16384;
  // Reads this long or longer skip the cache: one call each costs little.
  static constexpr int64_t kStraight = int64_t{1} << 16;

 private:
  // The slot holding page `page`, read into one (the least lately used of
  // the full cache) when none does.
  const uint8_t* Page(int64_t page);

  PatchSource& source_;
  std::vector<uint8_t> bytes_;      // kPage per slot
  std::vector<int64_t> slot_page_;  // the page each slot holds
  std::vector<uint8_t> slot_used_;  // the clock's bit a slot
  std::unordered_map<int64_t, int64_t> slot_of_;
  int64_t hand_ = 0;
};
