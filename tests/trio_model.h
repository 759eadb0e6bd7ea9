// The trio that an image of whole sectors splits into, computed directly
// from the image's bytes: the expectation for Decode and Encode tests.
#pragma once

#include <string>

#include "sector/sector_layout.h"

struct Trio {
  std::string heads, rip, tails;
};

// Splits the first `sectors` sectors of `image`; parts of size 0 or less
// are empty.
inline Trio SplitSectors(const std::string& image, const SectorLayout& layout, size_t sectors) {
  const size_t h = layout.HeadSize > 0 ? layout.HeadSize : 0;
  const size_t d = layout.DataSize > 0 ? layout.DataSize : 0;
  const size_t t = layout.TailSize > 0 ? layout.TailSize : 0;
  const size_t s = h + d + t;
  Trio trio;
  for (size_t k = 0; k < sectors; ++k) {
    trio.heads += image.substr(k * s, h);
    trio.rip += image.substr(k * s + h, d);
    trio.tails += image.substr(k * s + h + d, t);
  }
  return trio;
}
