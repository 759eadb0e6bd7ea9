// The CHD reader on arbitrary bytes: no crash; what it opens has tracks
// numbered from 1, a BIN of whole sectors of them, and reads of that BIN
// give the same bytes whole or in pieces (a damaged hunk is a line, never
// a crash).  Each input is written to a file, as the reader takes it from
// one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/image/chd_file.h"
#include "disc/image/disc_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const struct Folder {
    std::string dir = "/tmp/zudrel-chd-fuzz-" + std::to_string(getpid());
    Folder() { mkdir(dir.c_str(), 0700); }
    ~Folder() {
      unlink((dir + "/x.chd").c_str());
      rmdir(dir.c_str());
    }
  } folder;
  const std::string path = folder.dir + "/x.chd";
  {
    TFileStreamMy file(path, OpenKind::Create);
    file.WriteExact(data, static_cast<int64_t>(size));
    file.Release();
  }
  try {
    ChdImage image(std::make_unique<TFileStreamMy>(path, OpenKind::Read), "x.chd");
    for (size_t t = 0; t < image.tracks().size(); ++t)
      if (image.tracks()[t].number != static_cast<int>(t) + 1) std::abort();
    const int64_t n = std::min<int64_t>(image.Size(), int64_t{64} * 1024);
    std::vector<uint8_t> whole(static_cast<size_t>(n)), part(static_cast<size_t>(n));
    image.Read(0, n, whole.data());
    for (int64_t at = 0; at < n; at += 10000) {
      const int64_t count = std::min<int64_t>(n - at, 5000);
      image.Read(at, count, part.data());
      if (std::memcmp(part.data(), whole.data() + at, static_cast<size_t>(count)) != 0)
        std::abort();
    }
  } catch (const EDiscError& error) {
    if (error.fault() != DiscFault::BadInput || std::string(error.what()).empty()) std::abort();
  }
  return 0;
}
