#include "ls/cut_request.h"

#include <cstdint>
#include <limits>
#include <string_view>

CutRequest CutRequestFor(const std::vector<IsoFile>& extents) {
  CutRequest cut;
  if (extents.empty()) return cut;
  cut.lba = extents.front().lba;
  for (size_t i = 0; i < extents.size(); ++i) {
    const IsoFile& extent = extents[i];
    if (i > 0) {
      const IsoFile& before = extents[i - 1];
      if (before.size % kIsoBlockSize != 0 ||
          extent.lba != before.lba + before.size / kIsoBlockSize)
        cut.refusal = "its " + std::to_string(extents.size()) +
                      " extents do not follow one another: cut each one (see the listing)";
    }
    cut.size += extent.size;
    cut.form2 = cut.form2 || extent.form == FileForm::Form2;
  }
  if (cut.form2) cut.size = (cut.size + kIsoBlockSize - 1) / kIsoBlockSize * kForm2DataSize;
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  if (cut.refusal.empty() && (cut.size > kLargest || cut.lba > kLargest))
    cut.refusal = std::to_string(cut.size) + " bytes at LBA " + std::to_string(cut.lba) +
                  ": more than one Get can cut (sizes and LBAs up to 2147483647)";
  return cut;
}

std::string ShellWord(const std::string& text) {
  constexpr std::string_view kLiteral =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-";
  if (!text.empty() && text.find_first_not_of(kLiteral) == std::string::npos) return text;
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}
