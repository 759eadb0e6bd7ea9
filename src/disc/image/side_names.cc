#include "disc/image/side_names.h"

#include "disc/image/disc_layout.h"

namespace {

constexpr const char* kNewEnd = ".zudrel-new";
constexpr const char* kPlainBinEnd = ".zudrel-bin";
constexpr const char* kDiffSheetEnd = ".zudrel-diff.cue";
constexpr const char* kDiffBinEnd = ".zudrel-diff.bin";
// What every name a build makes beside OUT holds.
constexpr const char* kBuildPart = ".zudrel-build";
constexpr const char* kDumpPart = ".zudrel-dump";

bool EndsWith(const std::string& name, const std::string& end) {
  return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string JournalName(const std::string& image) { return image + ".zudrel-journal"; }
std::string NewNameOf(const std::string& name) { return name + kNewEnd; }
std::string NewSheetName(const std::string& sheet) { return sheet + ".zudrel-sheet"; }
std::string WorkClaimName(const std::string& image) { return image + ".zudrel-work"; }
std::string PatchScratchName(const std::string& file) { return file + ".zudrel-patch"; }
std::string PlainBinName(const std::string& name) { return name + kPlainBinEnd; }
std::string NewChdName(const std::string& image) { return NewNameOf(image) + ".chd"; }
std::string DiffSheetName(const std::string& image) { return image + kDiffSheetEnd; }
std::string DiffBinName(const std::string& image) { return image + kDiffBinEnd; }

std::string BuildSheetName(const std::string& out, bool gd_rom) {
  return out + kBuildPart + (gd_rom ? ".gdi" : ".cue");
}
std::string BuildBinName(const std::string& out) { return out + kBuildPart + ".bin"; }
std::string BuildMapName(const std::string& out, int n) {
  return out + kBuildPart + "." + std::to_string(n) + ".map";
}

std::string DumpClaimOwner(const std::string& dir) { return InFolder(dir, kLayoutName); }

bool HasScratchEnd(const std::string& name) {
  if (name.find(kBuildPart) != std::string::npos || name.find(kDumpPart) != std::string::npos)
    return true;
  for (const char* end : {kNewEnd, kPlainBinEnd, kDiffSheetEnd, kDiffBinEnd})
    if (EndsWith(name, end)) return true;
  return false;
}
