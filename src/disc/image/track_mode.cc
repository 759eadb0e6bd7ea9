#include "disc/image/track_mode.h"

#include "sector/image_look.h"
#include "sector/sector_format.h"

namespace {

struct ModeName {
  const char* name;
  TrackMode mode;
  int sector_size;
};
constexpr ModeName kModes[] = {
    {"MODE1/2352", TrackMode::Mode1Raw, int{kRawSectorSize}},
    {"MODE2/2352", TrackMode::Mode2Raw, int{kRawSectorSize}},
    {"MODE2/2336", TrackMode::Mode2Xa, int{kXaSectorSize}},
    {"MODE1/2048", TrackMode::Mode1Cooked, int{kUserDataSize}},
    {"AUDIO", TrackMode::Audio, int{kRawSectorSize}},
};

}  // namespace

const char* TrackModeName(TrackMode mode) {
  for (const ModeName& m : kModes)
    if (m.mode == mode) return m.name;
  return "";
}

bool TrackModeOfName(const std::string& name, TrackMode* mode) {
  const std::string upper = AsciiUpper(name);
  for (const ModeName& m : kModes)
    if (upper == m.name) {
      *mode = m.mode;
      return true;
    }
  return false;
}

int SectorSizeOf(TrackMode mode) {
  for (const ModeName& m : kModes)
    if (m.mode == mode) return m.sector_size;
  return 0;
}
