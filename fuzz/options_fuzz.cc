// The options reader on arbitrary file bytes: no crash; nothing is read past
// the line of the third value; the bytes it did not read change nothing;
// and the layout is the defaults whenever the file is not read completely.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/options_reader.h"

namespace {

class CountedBytes : public OptionsBytes {
 public:
  explicit CountedBytes(std::string_view bytes) : bytes_(bytes) {}
  int Next() override {
    if (taken_ >= bytes_.size()) return -1;
    return static_cast<unsigned char>(bytes_[taken_++]);
  }
  size_t taken() const { return taken_; }

 private:
  std::string_view bytes_;
  size_t taken_ = 0;
};

bool Same(const SectorLayout& a, const SectorLayout& b) {
  return a.HeadSize == b.HeadSize && a.DataSize == b.DataSize && a.TailSize == b.TailSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  CountedBytes bytes(file);
  bool complete = false;
  const SectorLayout layout = ReadLayout(bytes, &complete);
  if (!complete && !Same(layout, SectorLayout{})) std::abort();

  // A complete read stops at the physical end, after an LF, or at byte 26.
  const size_t taken = bytes.taken();
  if (complete && taken < size && file[taken - 1] != '\n' && file[taken - 1] != 26) std::abort();

  // Whatever follows the bytes taken does not matter.
  CountedBytes prefix(file.substr(0, taken));
  bool prefix_complete = false;
  const SectorLayout prefix_layout = ReadLayout(prefix, &prefix_complete);
  if (prefix_complete != complete || !Same(prefix_layout, layout)) std::abort();
  return 0;
}
