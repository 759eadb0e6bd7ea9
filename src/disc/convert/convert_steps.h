// Steps the writers of convert share: the files a run makes (removed when
// it fails), a copy of a track's bytes into a file, and the CHD a run reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/convert/convert.h"
#include "disc/image/chd_file.h"
#include "disc/image/disc_image.h"
#include "disc/image/track_bytes.h"
#include "disc/journal/work_claim.h"
#include "io/file_stream.h"

// The file of track `number` of a disc of `tracks` tracks, one file a track,
// named as preservation sets name them: "STEM (Track 7).bin", or with two
// digits ("STEM (Track 07).bin") on a disc of ten tracks or more.
std::string TrackFileName(const std::string& stem, int number, size_t tracks);

// The files a convert writes.  Each is made at NAME.zudrel-new and Keep
// renames them all into place, in the order they were made (the sheet or
// the track list last), so that a convert that fails or is killed leaves
// an OUT that was there as it was.  A work file (the BIN an .ecm or a .chd
// is encoded from) is made at its own name, which must be free.  What is
// not kept is removed: nothing of a failed run is left, and nothing it did
// not make is removed.  With `owner` (the output's name) the files are
// claimed as they are made (see FileClaim): killed at any point, recover
// OWNER leaves the old files or the new ones, and nothing beside them.
class NewFiles {
 public:
  // `rules.refused`: the image's files, which no name may reach.
  // With `claim` (the open claim of the run that asked, which that run
  // removes), the files join it in place of a claim of their own.
  explicit NewFiles(OpenRules rules, std::string owner = {}, FileClaim* claim = nullptr)
      : rules_(std::move(rules)),
        owner_(claim ? std::string() : std::move(owner)),
        borrowed_(claim) {}
  ~NewFiles();
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;
  // The file NAME, new; `scratch` marks it as a scratch file (never
  // flushed).  Throws EStreamError (Open) for a name that reaches a file
  // of the image, or for a work file's name that is taken.
  std::unique_ptr<TFileStreamMy> Create(const std::string& name, bool scratch, bool work = false);
  // A work file made here, removed now (the file it was encoded to is
  // made).  Throws EStreamError.
  void RemoveWork(const std::string& name);
  // Every file made takes its name, and the folders are put on the disk.
  // Throws EStreamError: the files renamed by then have their new bytes.
  void Keep();

 private:
  struct Made {
    std::string name, at;
  };
  OpenRules rules_;
  std::string owner_;
  std::unique_ptr<FileClaim> claim_;
  FileClaim* borrowed_ = nullptr;
  bool renaming_ = false;  // Keep began: the files stay for recover
  std::vector<Made> made_;
};

// What a convert to `out` that failed left, for its line: nothing of it, or
// (a failure while its files took their names) some of them new.
std::string FailedConvertWords(const std::string& out);

// Where the bytes a convert makes go: a new file, or (hash) the sums of
// what such a file would hold.
class ByteOut {
 public:
  virtual ~ByteOut() = default;
  // Throws EStreamError.
  virtual void Write(const uint8_t* bytes, int64_t count) = 0;
  // Every byte is written: a file is closed (and flushed).  Throws
  // EStreamError.
  virtual void Close() = 0;
};

// A new file as a ByteOut.
class FileOut : public ByteOut {
 public:
  explicit FileOut(std::unique_ptr<TFileStreamMy> file) : file_(std::move(file)) {}
  void Write(const uint8_t* bytes, int64_t count) override { file_->WriteExact(bytes, count); }
  void Close() override { file_->Release(); }

 private:
  std::unique_ptr<TFileStreamMy> file_;
};

// The writes to a file its caller keeps open.
class StreamWrites : public ByteOut {
 public:
  explicit StreamWrites(TFileStreamMy& file) : file_(file) {}
  void Write(const uint8_t* bytes, int64_t count) override { file_.WriteExact(bytes, count); }
  void Close() override {}

 private:
  TFileStreamMy& file_;
};

// Copies `count` bytes from `from` at `at` to `to`, reading no further than
// `readable` bytes and giving zeros after them, the byte order of each
// sample swapped when `swap`.
void CopyBytes(TrackBytes& from, int64_t at, int64_t count, int64_t readable, bool swap,
               ByteOut& to);
void CopyBytes(TrackBytes& from, int64_t at, int64_t count, int64_t readable, bool swap,
               TFileStreamMy& to);

// A track's sectors as they are, as a GD-ROM's track file holds them: read
// from `chd` for a track of a CHD, else from its own file.
void CopyTrack(const Track& track, TrackBytes* chd, ByteOut& to);

// What the files a convert makes may never be: a file of the image, or the
// parent of the CHD it writes.
OpenRules RulesOfOutput(const ConvertRequest& request, const DiscLayout& layout);

// The parent of the CHD a convert writes (see ConvertRequest): the one the
// request has open, else the source's own parent where it is that file,
// else that file opened into *opened; null for a CHD of its own.  Throws
// EDiscError for a file that is no CHD, EStreamError.
ChdImage* ParentOfOutput(const ConvertRequest& request, ChdImage* source,
                         std::unique_ptr<ChdImage>* opened);

// The CHD that holds `track`, open: every track of it is read through this
// one image, which keeps its hunks' prints where a CHD is written of it
// (`to_chd`, no earlier CHD given) or the edit that asked keeps it.
std::unique_ptr<ChdImage> OpenChdSource(const Track& track, const ConvertRequest& request,
                                        bool to_chd);
