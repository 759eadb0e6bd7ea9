// The DAT reader on arbitrary bytes: no crash, no entity expanded, and what
// it accepts holds to its bounds: at least one game, every game and rom
// named without control characters, each sum of its length in lower-case
// hex, names of games unique.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "disc/dat/dat_file.h"

namespace {

bool Hex(const std::string& sum, size_t digits) {
  return sum.empty() ||
         (sum.size() == digits && sum.find_first_not_of("0123456789abcdef") == std::string::npos);
}

bool Named(const std::string& name) {
  if (name.empty() || name.size() > 1024) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DatFile dat;
  std::string error;
  if (!ParseDat(text, &dat, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  if (dat.games.empty()) std::abort();
  std::set<std::string> names;
  for (const DatGame& game : dat.games) {
    if (!Named(game.name) || !names.insert(game.name).second) std::abort();
    for (const FileSums& rom : game.roms)
      if (!Named(rom.name) || rom.size < -1 || !Hex(rom.crc, 8) || !Hex(rom.md5, 32) ||
          !Hex(rom.sha1, 40))
        std::abort();
  }
  return 0;
}
