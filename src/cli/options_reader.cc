#include "cli/options_reader.h"

#include <string>

#include "cli/number.h"

namespace {

constexpr int kEndOfFileByte = 26;

// Byte 26 ends the file and nothing after it is taken; a line ends only at
// LF.
class OptionsReader {
 public:
  explicit OptionsReader(OptionsBytes& bytes) : bytes_(bytes) {}

  // Consumes bytes up to and including the next LF, or to the end.
  void SkipLine() {
    for (int c = Peek(); c >= 0; c = Peek()) {
      Take();
      if (c == '\n') return;
    }
  }

  // Passes over bytes 0 to 32, collects at most 32 bytes up to the next such
  // byte, and converts them; 0 when the file ends first.  False when the
  // text is no number.
  bool ReadOptionValue(int32_t* value) {
    int c = Peek();
    while (c >= 0 && c <= 32) {
      Take();
      c = Peek();
    }
    if (c < 0) {
      *value = 0;
      return true;
    }
    std::string text;
    while (c > 32 && text.size() < 32) {
      text += static_cast<char>(c);
      Take();
      c = Peek();
    }
    return ParseInt32(text, value);
  }

 private:
  int Peek() {
    if (!pending_) {
      pending_byte_ = ended_ ? -1 : bytes_.Next();
      if (pending_byte_ == kEndOfFileByte) pending_byte_ = -1;
      if (pending_byte_ < 0) ended_ = true;
      pending_ = true;
    }
    return pending_byte_;
  }
  void Take() { pending_ = false; }

  OptionsBytes& bytes_;
  int pending_byte_ = 0;
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace

SectorLayout ReadLayout(OptionsBytes& bytes, bool* complete) {
  OptionsReader reader(bytes);
  SectorLayout layout;
  *complete = false;
  reader.SkipLine();
  if (!reader.ReadOptionValue(&layout.HeadSize)) return SectorLayout{};
  reader.SkipLine();
  reader.SkipLine();
  if (!reader.ReadOptionValue(&layout.DataSize)) return SectorLayout{};
  reader.SkipLine();
  reader.SkipLine();
  if (!reader.ReadOptionValue(&layout.TailSize)) return SectorLayout{};
  reader.SkipLine();
  *complete = true;
  return layout;
}
