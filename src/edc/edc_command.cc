#include "edc/edc_command.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <system_error>

namespace {

std::optional<int64_t> ParseCount(const std::string& text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

bool ParseCommand(std::vector<std::string> args, EdcCommand* command, std::string* error) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--trust-headers") {
      command->trust_headers = true;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
      continue;
    }
    if (args[i] != "--changed-from") continue;
    if (i + 1 == args.size() || !command->original.empty()) {
      *error = "--changed-from needs one ORIGINAL image";
      return false;
    }
    command->original = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    --i;
  }
  if (command->trust_headers && command->original.empty()) {
    *error = "--trust-headers needs --changed-from ORIGINAL";
    return false;
  }
  command->fix = args[0] == "fix";
  if ((!command->fix && args[0] != "check") || args.size() < 2 || args.size() > 4) {
    *error = "usage: zudrel-edc check|fix IMAGE [FIRST [COUNT]] (see --help)";
    return false;
  }
  command->image = args[1];
  if (args.size() > 2) {
    std::optional<int64_t> first = ParseCount(args[2]);
    if (!first) {
      *error = "bad sector number: " + args[2];
      return false;
    }
    command->first = *first;
  }
  if (args.size() > 3) {
    command->count = ParseCount(args[3]);
    if (!command->count) {
      *error = "bad sector count: " + args[3];
      return false;
    }
  }
  return true;
}

bool ChooseRange(const EdcCommand& command, int64_t sectors, SectorRange* range,
                 std::string* error) {
  range->first = command.first;
  range->count = command.count ? *command.count : std::max<int64_t>(0, sectors - command.first);
  if (range->first <= sectors && range->count <= sectors - range->first) return true;
  std::string asked = "sector " + std::to_string(range->first) + " is";
  if (range->count > 1) {
    // Both are at most INT64_MAX, so the last sector fits an unsigned 64-bit.
    const uint64_t last =
        static_cast<uint64_t>(range->first) + static_cast<uint64_t>(range->count) - 1;
    asked = "sectors " + std::to_string(range->first) + " to " + std::to_string(last) + " are";
  }
  *error = asked + " outside the image, which has " +
           (sectors == 0 ? std::string("no sectors")
                         : std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors") +
                               " (0 to " + std::to_string(sectors - 1) + ")");
  return false;
}
