// The file a patch makes, held as the stretches where it differs from the
// file it is applied to: their bytes in a scratch file beside it, the rest
// read from the file itself.  Nothing of the file is written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc/image/side_names.h"
#include "disc/patch/patch_stream.h"

// A file as a patch reads it: a TFileStreamMy, read at any place.
class FileSource : public PatchSource {
 public:
  explicit FileSource(TFileStreamMy& file) : file_(file), size_(file.Size()) {}
  int64_t Size() const override { return size_; }
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override;
  // Each read is one call at its place.
  bool ReadsAtOnce() const override { return true; }

 private:
  TFileStreamMy& file_;
  int64_t size_;
};

// True when `path` is a scratch file of changes (its bytes begin their
// mark, or are the start of it): one a killed patch left, which may be
// removed.  Throws
// EStreamError when it cannot be read.
bool IsPatchScratch(const std::string& path);

// The most changed bytes a PatchChanges holds in memory.
constexpr int64_t kMaxHeldChanges = int64_t{512} << 20;

class PatchChanges : public PatchTarget {
 public:
  // `scratch` is created anew, beginning with the mark of such files (one a
  // killed run left there is removed first; anything else there is refused
  // with EDiscError(BadInput)), and removed by Remove, or with this object.
  // An empty `scratch`: the changes are held in memory (a dry run, which
  // writes nothing), at most kMaxHeldChanges bytes of them, past which Put
  // throws EDiscError(BadInput).  Throws EStreamError.
  PatchChanges(PatchSource& source, std::string scratch);
  ~PatchChanges() override;
  // Removes the scratch file.  Throws EStreamError.
  void Remove();
  PatchChanges(const PatchChanges&) = delete;
  PatchChanges& operator=(const PatchChanges&) = delete;

  void Put(int64_t offset, const uint8_t* bytes, int64_t count) override;
  void Get(int64_t offset, int64_t count, uint8_t* bytes) override;
  // Forgets what was put there before: the source's bytes stand.
  void Same(int64_t offset, const uint8_t*, int64_t count) override {
    Erase(offset, offset + count);
  }
  // Writes the changed bytes inside [offset, offset + count) over `bytes`,
  // which hold the file's bytes there.
  void Overlay(int64_t offset, int64_t count, uint8_t* bytes);

  struct Span {
    int64_t size = 0;
    int64_t at = 0;  // where the scratch file holds its bytes
  };
  // The changed stretches by their first byte, in order.
  const std::map<int64_t, Span>& spans() const { return spans_; }
  // The bytes that differ from the file's (all past its end).  Throws
  // EStreamError.
  int64_t ChangedBytes();

 private:
  void Erase(int64_t from, int64_t to);
  void Store(int64_t offset, const uint8_t* bytes, int64_t count);
  // Appends bytes to where the changes are held; reads them back.
  void Keep(const uint8_t* bytes, int64_t count);
  void Load(int64_t at, int64_t count, uint8_t* bytes);

  PatchSource& source_;
  std::string scratch_name_;
  std::unique_ptr<TFileStreamMy> scratch_;
  int64_t scratch_end_ = 0;
  std::vector<uint8_t> held_;
  std::map<int64_t, Span> spans_;
};
