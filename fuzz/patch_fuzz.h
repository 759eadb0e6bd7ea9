// What the patch readers' fuzz targets share: the input as a patch file, a
// source in memory, and a target in memory that stops a run at 16 MiB.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disc/image/disc_error.h"
#include "disc/patch/patch_stream.h"

namespace patch_fuzz {

constexpr int64_t kLimit = int64_t{1} << 24;

struct TooLarge {};

class MemorySource : public PatchSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override {
    if (offset < 0 || count < 0 || offset + count > Size()) std::abort();
    if (count > 0) std::memcpy(bytes, bytes_.data() + offset, static_cast<size_t>(count));
  }

 private:
  std::vector<uint8_t> bytes_;
};

class MemoryTarget : public PatchTarget {
 public:
  explicit MemoryTarget(PatchSource& source) : source_(source) {}
  void Put(int64_t offset, const uint8_t* bytes, int64_t count) override {
    if (offset < 0 || count < 0) std::abort();
    if (offset + count > kLimit) throw TooLarge{};
    if (count == 0) return;  // `bytes` may then be null
    if (static_cast<int64_t>(bytes_.size()) < offset + count)
      bytes_.resize(static_cast<size_t>(offset + count));
    std::memcpy(bytes_.data() + offset, bytes, static_cast<size_t>(count));
  }
  void Get(int64_t offset, int64_t count, uint8_t* bytes) override {
    // Only bytes put before are read back.
    if (offset < 0 || count < 0 || offset + count > static_cast<int64_t>(bytes_.size()))
      std::abort();
    if (count > 0) std::memcpy(bytes, bytes_.data() + offset, static_cast<size_t>(count));
  }
  // The source's bytes at the same place, which must be there, and be
  // the bytes the reader hands with them.
  void Same(int64_t offset, const uint8_t* bytes, int64_t count) override {
    if (offset < 0 || count < 0 || offset + count > source_.Size()) std::abort();
    if (offset + count > kLimit) throw TooLarge{};
    if (count == 0) return;
    if (static_cast<int64_t>(bytes_.size()) < offset + count)
      bytes_.resize(static_cast<size_t>(offset + count));
    source_.Read(offset, count, bytes_.data() + offset);
    if (std::memcmp(bytes_.data() + offset, bytes, static_cast<size_t>(count)) != 0) std::abort();
  }
  int64_t size() const { return static_cast<int64_t>(bytes_.size()); }

 private:
  PatchSource& source_;
  std::vector<uint8_t> bytes_;
};

// Runs `read` on the input as a patch file: a damaged patch is a BadInput
// EDiscError with a message, anything else ends the run.
inline void Run(const uint8_t* data, size_t size,
                const std::function<void(PatchBytes&, MemorySource&, MemoryTarget&)>& read) {
  static const struct Folder {
    std::string dir = "/tmp/zudrel-patch-fuzz-" + std::to_string(getpid());
    Folder() { mkdir(dir.c_str(), 0700); }
    ~Folder() {
      unlink((dir + "/p").c_str());
      rmdir(dir.c_str());
    }
  } folder;
  const std::string path = folder.dir + "/p";
  {
    TFileStreamMy file(path, OpenKind::Create);
    file.WriteExact(data, static_cast<int64_t>(size));
    file.Release();
  }
  // The source: a pattern of 64 KiB.
  std::vector<uint8_t> source(1 << 16);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  MemorySource from(std::move(source));
  MemoryTarget target(from);
  TFileStreamMy file(path, OpenKind::Read);
  PatchBytes patch(file, "p");
  try {
    read(patch, from, target);
  } catch (const EDiscError& error) {
    if (error.fault() != DiscFault::BadInput || std::string(error.what()).empty()) std::abort();
  } catch (const TooLarge&) {
  }
}

}  // namespace patch_fuzz
