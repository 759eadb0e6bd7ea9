// The ECM reader on arbitrary bytes: no crash; a file it opens decodes to
// as many bytes as it says, read whole or at any place alike, never more
// than the file's records allow.  Each input is written to a file, as the
// reader takes it from one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/image/disc_error.h"
#include "disc/image/ecm_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const struct Folder {
    std::string dir = "/tmp/zudrel-ecm-fuzz-" + std::to_string(getpid());
    Folder() { mkdir(dir.c_str(), 0700); }
    ~Folder() {
      unlink((dir + "/x.ecm").c_str());
      rmdir(dir.c_str());
    }
  } folder;
  const std::string path = folder.dir + "/x.ecm";
  {
    TFileStreamMy file(path, OpenKind::Create);
    file.WriteExact(data, static_cast<int64_t>(size));
    file.Release();
  }
  try {
    EcmImage image(std::make_unique<TFileStreamMy>(path, OpenKind::Read), "x.ecm");
    // A sector of 2352 bytes is stored in no fewer than 2051.
    if (image.Size() > static_cast<int64_t>(size) * 2352 / 2051 + 2352) std::abort();
    const int64_t n = std::min<int64_t>(image.Size(), int64_t{1} << 20);
    std::vector<uint8_t> whole(static_cast<size_t>(n)), part(static_cast<size_t>(n));
    image.Read(0, n, whole.data());
    for (int64_t at = 0; at < n; at += 997) {
      const int64_t count = std::min<int64_t>(n - at, 3000);
      image.Read(at, count, part.data());
      if (std::memcmp(part.data(), whole.data() + at, static_cast<size_t>(count)) != 0)
        std::abort();
    }
    image.CheckAll();
  } catch (const EDiscError& error) {
    if (error.fault() != DiscFault::BadInput || std::string(error.what()).empty()) std::abort();
  }
  return 0;
}
