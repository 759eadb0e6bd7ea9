// The dump layout reader on arbitrary bytes: no crash, and what it accepts
// holds to its bounds: runs that cover the BIN from sector 0 in order, each
// name a plain name inside the dump's folder, every file's extents inside
// the volume; and it reads back what it writes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "disc/layout_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DumpLayout layout;
  try {
    layout = ParseLayout(text);
  } catch (const ELayoutError&) {
    return 0;
  }
  int64_t next = 0;
  for (const SectorRun& run : layout.runs) {
    if (run.sector != next || run.sectors <= 0) std::abort();
    if (run.kind != RunKind::Zero && !NameInsideFolder(run.path)) std::abort();
    for (const auto& [at, kept] : run.kept)
      if (at < 0 || at >= run.sectors || kept < 0) std::abort();
    next += run.sectors;
  }
  if (next != layout.sectors) std::abort();
  for (const LayoutFile& file : layout.files) {
    if (!file.file.empty() && !NameInsideFolder(file.file)) std::abort();
    for (const auto& [block, bytes] : file.extents)
      if (block + (bytes + 2047) / 2048 > layout.fs_blocks) std::abort();
  }
  const std::string written = LayoutText(layout);
  if (LayoutText(ParseLayout(written)) != written) std::abort();
  return 0;
}
