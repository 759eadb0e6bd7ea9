// What a zudrel-edc command line asks for, and the sectors it names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the command line asks for.
struct EdcCommand {
  bool fix = false;
  std::string image;
  std::string original;        // --changed-from; empty: every sector counts
  bool trust_headers = false;  // a changed header is taken as it now is
  int64_t first = 0;
  std::optional<int64_t> count;  // default: to the end
};

// The sectors to go through: [first, first + count).
struct SectorRange {
  int64_t first = 0, count = 0;
};

// Reads "check|fix IMAGE [--changed-from ORIGINAL [--trust-headers]]
// [FIRST [COUNT]]"; false with *error otherwise.
bool ParseCommand(std::vector<std::string> args, EdcCommand* command, std::string* error);

// The sectors the command names, inside an image of `sectors` sectors;
// false with *error when they lie outside it.
bool ChooseRange(const EdcCommand& command, int64_t sectors, SectorRange* range,
                 std::string* error);
