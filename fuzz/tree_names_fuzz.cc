// The name rules on arbitrary names: no crash, and a name that is not
// refused comes out valid in every tree (an ISO 9660 name of the level,
// Joliet of at most 64 UCS-2 characters without its forbidden ones, Rock
// Ridge as given), and never one the directory has already.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "disc/fs/tree_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  NameRules rules;
  rules.level = data[0] & 1 ? IsoLevel::One : IsoLevel::Two;
  rules.joliet = (data[0] & 2) != 0;
  rules.joliet_versions = (data[0] & 4) != 0;
  rules.rock_ridge = (data[0] & 8) != 0;
  const bool directory = (data[0] & 16) != 0;
  const std::string given(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The directory has the name's first candidate and a few of its successors.
  const int taken = data[0] >> 5;
  int asked = 0;
  std::string first;
  TreeNames names;
  std::string refusal;
  const bool made = NamesFor(
      given, directory, rules,
      [&](const std::string& iso) {
        if (asked == 0) first = iso;
        return asked++ < taken;
      },
      &names, &refusal);
  if (!made) {
    if (refusal.empty()) std::abort();
    return 0;
  }
  if (!ValidIsoName(names.iso, directory, rules.level)) std::abort();
  if (taken > 0 && names.iso == first) std::abort();
  if (given.find('/') != std::string::npos || given.find('\0') != std::string::npos) std::abort();
  if (rules.rock_ridge != (names.rock_ridge == given)) std::abort();
  if (rules.joliet) {
    if (names.joliet.empty() || names.joliet.size() % 2 != 0 ||
        names.joliet.size() > 2 * (kMaxJolietName + 2))
      std::abort();
    for (size_t at = 0; at + 1 < names.joliet.size(); at += 2)
      if (names.joliet[at] == 0 && (names.joliet[at + 1] == '/' || names.joliet[at + 1] == '\0'))
        std::abort();
  } else if (!names.joliet.empty()) {
    std::abort();
  }
  return 0;
}
