// The sizes of the three parts of every sector.
#pragma once

#include <cstdint>
#include <string>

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

// "Settings: " head "/" data "/" tail: every mode's second line.
inline std::string SettingsLine(const SectorLayout& layout) {
  return "Settings: " + std::to_string(layout.HeadSize) + "/" + std::to_string(layout.DataSize) +
         "/" + std::to_string(layout.TailSize);
}
