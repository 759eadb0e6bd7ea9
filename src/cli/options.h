// The options file "Zudrel.txt": the three part sizes, read positionally.
#pragma once

#include <string>

#include "cli/console.h"
#include "sector/sector_layout.h"

constexpr const char* kOptionsFileName = "Zudrel.txt";

// Loads the layout from `file_name` in the current directory.  A file that
// is missing, cannot be opened or holds a value that is no number is
// rewritten with the defaults, which stay ("Options file created.").
// Leftover new files of killed runs beside it are removed first.  Throws
// EInOutError when the file cannot be rewritten, reopened, read or closed,
// or is not a regular file (a device or a FIFO is neither read nor
// replaced).
void LoadOptions(SectorLayout* layout, const Console& console,
                 const std::string& file_name = kOptionsFileName);

// Writes the options file for `layout` (on every path of LoadOptions, the
// defaults) and prints "Options file created.".  The file is replaced whole:
// until the new bytes are complete, the old file stays as it was.
void WriteOptions(const SectorLayout& layout, const Console& console,
                  const std::string& file_name = kOptionsFileName);

// The bytes WriteOptions writes for `layout`.
std::string OptionsFileText(const SectorLayout& layout);
