#include "disc/convert_steps.h"

#include <algorithm>

#include "io/file_system.h"
#include "sector/sector_format.h"

NewFiles::~NewFiles() {
  if (kept_) return;
  for (const std::string& name : names_) {
    try {
      RemoveFileAt(name);
    } catch (const EStreamError&) {
      // The failure that ends the run is the one to report.
    }
  }
}

void CopyBytes(TrackBytes& from, int64_t at, int64_t count, int64_t readable, bool swap,
               TFileStreamMy& to) {
  std::vector<uint8_t> buffer(static_cast<size_t>(kRawSectorSize) * 512);
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
    const int64_t real = std::clamp<int64_t>(readable, 0, n);
    std::fill(buffer.begin() + real, buffer.begin() + n, 0);  // past the file's end
    if (real > 0) from.Read(at, real, buffer.data());
    if (swap)
      for (size_t i = 0; i + 1 < static_cast<size_t>(n); i += 2)
        std::swap(buffer[i], buffer[i + 1]);
    to.WriteExact(buffer.data(), n);
    at += n;
    readable -= n;
    count -= n;
  }
}

std::unique_ptr<ChdImage> OpenChdSource(const Track& track, const ConvertRequest& request,
                                        bool to_chd) {
  std::unique_ptr<ChdImage> source(static_cast<ChdImage*>(OpenTrackBytes(track, false).release()));
  if (request.keep_source || (to_chd && !request.reuse)) source->KeepPrints();
  return source;
}
