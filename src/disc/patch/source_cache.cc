#include "disc/patch/source_cache.h"

#include <algorithm>
#include <cstring>

const uint8_t* SourceCache::Page(int64_t page) {
  const auto found = slot_of_.find(page);
  if (found != slot_of_.end()) {
    slot_used_[static_cast<size_t>(found->second)] = 1;
    return bytes_.data() + found->second * kPage;
  }
  int64_t slot;
  if (static_cast<int64_t>(slot_page_.size()) < kPages) {
    // Reserved whole at once, and so never moved: the memory is taken as
    // pages are first read into it.
    if (slot_page_.empty()) bytes_.reserve(static_cast<size_t>(kPages * kPage));
    slot = static_cast<int64_t>(slot_page_.size());
    slot_page_.push_back(page);
    slot_used_.push_back(1);
    bytes_.resize(static_cast<size_t>((slot + 1) * kPage));
  } else {
    // The clock: the first slot not used since the hand last passed it.
    while (slot_used_[static_cast<size_t>(hand_)]) {
      slot_used_[static_cast<size_t>(hand_)] = 0;
      hand_ = (hand_ + 1) % kPages;
    }
    slot = hand_;
    hand_ = (hand_ + 1) % kPages;
    slot_of_.erase(slot_page_[static_cast<size_t>(slot)]);
    slot_page_[static_cast<size_t>(slot)] = page;
    slot_used_[static_cast<size_t>(slot)] = 1;
  }
  uint8_t* at = bytes_.data() + slot * kPage;
  const int64_t start = page * kPage, n = std::min(kPage, source_.Size() - start);
  try {
    source_.Read(start, n, at);
  } catch (...) {
    slot_page_[static_cast<size_t>(slot)] = -1;  // holds no page now
    throw;
  }
  slot_of_[page] = slot;
  return at;
}

void SourceCache::Read(int64_t offset, int64_t count, uint8_t* bytes) {
  if (count >= kStraight) {
    source_.Read(offset, count, bytes);
    return;
  }
  while (count > 0) {
    const int64_t page = offset / kPage, from = offset - page * kPage;
    const int64_t n = std::min(count, kPage - from);
    std::memcpy(bytes, Page(page) + from, static_cast<size_t>(n));
    offset += n;
    bytes += n;
    count -= n;
  }
}
