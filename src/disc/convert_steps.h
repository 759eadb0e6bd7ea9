// Steps the writers of convert share: the files a run makes (removed when
// it fails), a copy of a track's bytes into a file, and the CHD a run reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/chd_file.h"
#include "disc/convert.h"
#include "disc/disc_image.h"
#include "disc/track_bytes.h"
#include "io/file_stream.h"

// The files written so far, removed when the run fails.
class NewFiles {
 public:
  ~NewFiles();
  NewFiles() = default;
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;
  void Add(const std::string& name) { names_.push_back(name); }
  void Keep() { kept_ = true; }

 private:
  std::vector<std::string> names_;
  bool kept_ = false;
};

// Copies `count` bytes from `from` at `at` to `to`, reading no further than
// `readable` bytes and giving zeros after them, the byte order of each
// sample swapped when `swap`.
void CopyBytes(TrackBytes& from, int64_t at, int64_t count, int64_t readable, bool swap,
               TFileStreamMy& to);

// The CHD that holds `track`, open: every track of it is read through this
// one image, which keeps its hunks' prints where a CHD is written of it
// (`to_chd`, no earlier CHD given) or the edit that asked keeps it.
std::unique_ptr<ChdImage> OpenChdSource(const Track& track, const ConvertRequest& request,
                                        bool to_chd);
