#include "disc/image/wave_file.h"
#include "sector/byte_order.h"

namespace {

uint32_t Le(const std::string& bytes, size_t at, int count) {
  return static_cast<uint32_t>(
      LittleAt(reinterpret_cast<const uint8_t*>(bytes.data()) + at, count));
}

constexpr int kMaxChunks = 64;

}  // namespace

bool FindWaveSamples(const ReadBytes& read, int64_t size, int64_t* data, int64_t* bytes,
                     std::string* error) {
  const auto fail = [&](int64_t at, const std::string& what) {
    *error = "byte " + std::to_string(at) + ": " + what +
             " (a WAVE file of CD audio is RIFF PCM, 44100 Hz, 16 bits, 2 channels)";
    return false;
  };
  const std::string head = read(0, 12);
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0)
    return fail(0, "no RIFF WAVE header");
  bool format = false;
  int64_t at = 12;
  for (int chunk = 0; chunk < kMaxChunks && at + 8 <= size; ++chunk) {
    const std::string header = read(at, 8);
    if (header.size() < 8) break;
    const int64_t length = Le(header, 4, 4);
    if (length > size - at - 8) return fail(at, "a chunk that runs past the end of the file");
    if (header.compare(0, 4, "fmt ") == 0) {
      const std::string fmt = read(at + 8, 16);
      if (length < 16 || fmt.size() < 16 || Le(fmt, 0, 2) != 1 || Le(fmt, 2, 2) != 2 ||
          Le(fmt, 4, 4) != 44100 || Le(fmt, 14, 2) != 16)
        return fail(at, "samples of another kind");
      format = true;
    } else if (header.compare(0, 4, "data") == 0) {
      if (!format) return fail(at, "samples before their format");
      *data = at + 8;
      *bytes = length;
      return true;
    }
    at += 8 + length + (length % 2);
  }
  return fail(at, "no data chunk");
}
