// The form of a sector from its own bytes, for each sector size a track may
// have: no crash, and the user data it points at lies inside the sector.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "disc/image/sector_place.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int sector_size : {2048, 2336, 2352}) {
    std::vector<uint8_t> sector(static_cast<size_t>(sector_size), 0);
    for (size_t i = 0; i < size && i < sector.size(); ++i) sector[i] = data[i];
    const SectorPlace place = PlaceOf(sector.data(), sector_size);
    if (place.form == SectorForm::Unreadable) {
      if (place.data_size != 0) std::abort();
      continue;
    }
    if (place.data_offset + place.data_size > static_cast<size_t>(sector_size)) std::abort();
    if (place.data_size != 2048 && place.data_size != 2324) std::abort();
    if ((place.form == SectorForm::Form2) != (place.data_size == 2324)) std::abort();
  }
  return 0;
}
