/*
 * Builds names for files written beside a target and recognises them again. What ReplacementName
 * joins, IsReplacementOf takes apart, so a change to the format belongs in both.
 */
#include "io/replacement_names.h"

namespace {

constexpr const char* kSuffix = ".new";
constexpr size_t kSuffixLength = 4;
// Longer than any process number of either platform.
constexpr size_t kMaxPidDigits = 10;

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string ReplacementName(const std::string& target, uint64_t pid, int attempt) {
  return target + "." + std::to_string(pid) + "-" + std::to_string(attempt) + kSuffix;
}

bool IsReplacementOf(const std::string& entry, const std::string& base, uint64_t* pid) {
  // The length test comes first, so that entry[base.size()] is in range and the middle is not
  // empty: for base "a.ini", "a.ini.12-0.new" leaves "12-0".
  if (entry.size() <= base.size() + 1 + kSuffixLength || entry.compare(0, base.size(), base) != 0 ||
      entry[base.size()] != '.' ||
      entry.compare(entry.size() - kSuffixLength, kSuffixLength, kSuffix) != 0)
    return false;
  const std::string middle =
      entry.substr(base.size() + 1, entry.size() - base.size() - 1 - kSuffixLength);
  const size_t dash = middle.find('-');
  // The limit of ten digits also keeps std::stoull below from overflowing.
  if (dash > kMaxPidDigits) return false;  // no dash at all, or too many digits
  const std::string digits = middle.substr(0, dash), attempt = middle.substr(dash + 1);
  if (!AllDigits(digits) || !AllDigits(attempt)) return false;
  *pid = std::stoull(digits);
  return true;
}
