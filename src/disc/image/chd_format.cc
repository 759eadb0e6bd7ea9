/*
 * Translates between track type names and track modes through one small table, searched from the
 * top in both directions.
 */
#include "disc/image/chd_format.h"

#include <algorithm>
#include <iterator>

namespace {

struct ModeName {
  const char* name;
  TrackMode mode;
};
// The first name of a mode is the one written.
constexpr ModeName kModes[] = {
    {"MODE1", TrackMode::Mode1Cooked},  {"MODE2_FORM1", TrackMode::Mode1Cooked},
    {"MODE1_RAW", TrackMode::Mode1Raw}, {"MODE2_RAW", TrackMode::Mode2Raw},
    {"MODE2", TrackMode::Mode2Xa},      {"MODE2_FORM_MIX", TrackMode::Mode2Xa},
    {"AUDIO", TrackMode::Audio},
};

}  // namespace

// Several names can share a mode, so a round trip may change the name: MODE2_FORM1 reads as
// Mode1Cooked, which is written MODE1.
const char* ChdTypeName(TrackMode mode) {
  const auto it = std::find_if(std::begin(kModes), std::end(kModes),
                               [mode](const ModeName& m) { return m.mode == mode; });
  return it == std::end(kModes) ? "MODE1" : it->name;
}

bool ChdTypeMode(const std::string& name, TrackMode* mode) {
  const auto it = std::find_if(std::begin(kModes), std::end(kModes),
                               [&](const ModeName& m) { return name == m.name; });
  // The match is exact, case included; an unknown name leaves `*mode` untouched.
  if (it == std::end(kModes)) return false;
  *mode = it->mode;
  return true;
}
