// The sizes of the three parts of every sector, and the arithmetic on them.
#pragma once

#include <cstdint>
#include <initializer_list>

// The field names are the ones the program's documentation and options file
// use for the three sizes; they are kept as they are rather than spelled as
// the members of CONTRIBUTING.md.
struct SectorLayout {
  int32_t HeadSize = 24;
  int32_t DataSize = 2048;
  int32_t TailSize = 280;
};

// The sum of the positive part sizes: the bytes one sector takes in an image.
inline int64_t SectorSize(const SectorLayout& layout) {
  int64_t size = 0;
  for (int32_t part : {layout.HeadSize, layout.DataSize, layout.TailSize})
    if (part > 0) size += part;
  return size;
}

// The number of sectors whose heads and tails go with `size` bytes of data:
// the quotient rounded up when the remainder is positive (0 or negative for
// a size of 0 or less).
inline int64_t SectorSpan(int64_t size, int64_t data_size) {
  int64_t span = size / data_size;
  if (size % data_size > 0) ++span;
  return span;
}
