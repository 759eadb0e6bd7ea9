// The options file "Zudrel.txt": the three part sizes, read positionally.
#pragma once

#include <string>

#include "cli/console.h"
#include "image/sector_layout.h"

constexpr const char* OptionsFileName = "Zudrel.txt";

// Where the reader takes the file's bytes from.
class OptionsBytes {
 public:
  virtual ~OptionsBytes() = default;
  // The next byte (0 to 255), or -1 at the physical end.  May throw
  // EInOutError on a read fault.
  virtual int Next() = 0;
};

// The positional reader over a file's bytes.  Byte 26 ends the file and
// nothing after it is taken; a line ends only at LF.
class OptionsReader {
 public:
  explicit OptionsReader(OptionsBytes& bytes) : bytes_(bytes) {}
  // Consumes bytes up to and including the next LF, or to the end.
  void SkipLine();
  // Passes over bytes 0 to 32, collects at most 32 bytes up to the next such
  // byte, and converts them; 0 when the file ends first.  False when the
  // text is no number.
  bool ReadOptionValue(int32_t* value);

 private:
  int Peek();
  void Take() { pending_ = false; }

  OptionsBytes& bytes_;
  int pending_byte_ = 0;
  bool pending_ = false;
  bool ended_ = false;
};

// Reads the three values as the file gives them (a missing value reads as
// 0) and sets *complete.  When a value is no number or a read fails, the
// result is the defaults and *complete is false.
SectorLayout ReadLayout(OptionsBytes& bytes, bool* complete);

// Loads the layout from `file_name` in the current directory.  A file that
// is missing, cannot be opened or holds a value that is no number is
// rewritten with the defaults, which stay ("Options file created.").
// Throws EInOutError when the file cannot be rewritten, reopened or closed.
void LoadOptions(SectorLayout* layout, const Console& console,
                 const std::string& file_name = OptionsFileName);

// Writes the 99 bytes of an options file with the default values.
void WriteOptions(const SectorLayout& layout, const Console& console,
                  const std::string& file_name = OptionsFileName);

// The bytes WriteOptions writes for `layout`.
std::string OptionsFileText(const SectorLayout& layout);
