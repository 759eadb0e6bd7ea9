// The WAVE reader on arbitrary bytes: no crash, and samples it finds lie
// inside the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "disc/image/wave_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const int64_t file_size = static_cast<int64_t>(size);
  int64_t start = 0, length = 0;
  std::string error;
  const bool found = FindWaveSamples(
      [&](int64_t at, int64_t count) {
        if (at < 0 || at > file_size) std::abort();
        return bytes.substr(static_cast<size_t>(at), static_cast<size_t>(count));
      },
      file_size, &start, &length, &error);
  if (!found) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (start < 0 || length < 0 || start + length > file_size) std::abort();
  return 0;
}
