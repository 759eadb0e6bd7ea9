// The journal reader on arbitrary bytes: no crash, and a journal it finds
// complete plays back inside the image as its header says it was, leaving
// the image at that size.  Each input is written to a file, as recover
// reads it from one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc/journal/journal.h"
#include "io/file_stream.h"

namespace {

void Write(const std::string& path, const uint8_t* data, size_t size) {
  TFileStreamMy file(path, OpenKind::Create);
  file.WriteExact(data, static_cast<int64_t>(size));
}

// The largest image a played-back journal may describe here.
constexpr uint64_t kMaxImage = uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A folder of this process's own, removed when it ends.
  static const struct Folder {
    std::string dir = "/tmp/zudrel-journal-fuzz-" + std::to_string(getpid());
    Folder() { mkdir(dir.c_str(), 0700); }
    ~Folder() {
      unlink((dir + "/journal").c_str());
      unlink((dir + "/image").c_str());
      rmdir(dir.c_str());
    }
  } folder;
  const std::string journal = folder.dir + "/journal", image = folder.dir + "/image";
  Write(journal, data, size);
  JournalIdentity identity;
  const JournalState state = CheckJournal(journal, &identity);
  if (state == JournalState::Complete && identity.data_file.empty()) std::abort();
  if (state == JournalState::Complete && identity.size_before <= kMaxImage) {
    // An image of the size the journal says it had, and some more.
    const std::vector<uint8_t> zeros(static_cast<size_t>(identity.size_before) + 100, 0);
    Write(image, zeros.data(), zeros.size());
    TFileStreamMy file(image, OpenKind::ReadWrite);
    PlayBack(journal, file);
    if (static_cast<uint64_t>(file.Size()) != identity.size_before) std::abort();
  }
  return 0;
}
