// The sectors of the BIN a layout describes, made from DIR's files: for
// build's BIN, and, block by block, for the check that the layout's records
// are the ones its sectors hold, before anything is written.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disc/layout_file.h"
#include "io/file_stream.h"
#include "ls/iso_tree.h"
#include "sector/helper_thread.h"

class LayoutSectors {
 public:
  // `dir`: the folder of the dump.  Nothing is opened yet.
  LayoutSectors(const DumpLayout& layout, std::string dir);
  ~LayoutSectors();
  LayoutSectors(const LayoutSectors&) = delete;
  LayoutSectors& operator=(const LayoutSectors&) = delete;

  // The file `name` of files/ gives zeros: it is replaced by an edit, and
  // its old sectors hold none of its new bytes.
  void Forget(const std::string& name) { forgotten_.insert("files/" + name); }

  // Sectors [first, first + count) of the BIN into `sectors` (count times
  // the BIN's sector size).  A file shorter than its runs gives zeros
  // after its end (one that is gone, zeros); a blob shorter than its run, or a kept sector that
  // blobs/kept.bin lacks, is a damaged dump (ELayoutError).  Throws
  // EStreamError when a file cannot be opened or read.
  void Make(int64_t first, int64_t count, uint8_t* sectors);

 private:
  struct Open {
    std::string name;
    std::unique_ptr<TFileStreamMy> file;
    int64_t size = 0;
  };
  // The file `name` of DIR, open; null for one that is gone where it
  // `may_be_gone` (a file of files/).
  TFileStreamMy* Opened(Open& slot, const std::string& name, bool may_be_gone);
  // `bytes` of DIR's file `name` from `at` into `into`; zeros past its end
  // where `short_is_zeros` (a file of files/), else ELayoutError.
  void Read(Open& slot, const std::string& name, int64_t at, int64_t bytes, uint8_t* into,
            bool short_is_zeros);
  // Puts the run's data in the arena and a job a sector.
  void MakeRun(const SectorRun& run, int64_t from, int64_t count, uint8_t* sectors);

  // A sector to make, and a kept sector that may stand for it.
  struct Job {
    uint8_t* out;
    SectorBuild build;
    int64_t lba;
    const uint8_t* subheader;
    const uint8_t* data;
  };
  struct Keep {
    size_t job;
    int64_t sector;   // of blobs/kept.bin
    size_t compared;  // the bytes of the data that must be as they were
  };
  static constexpr size_t kMakeCores = 3;

  const DumpLayout& layout_;
  std::string dir_;
  Open data_, kept_;
  std::set<std::string> forgotten_;
  std::vector<uint8_t> arena_, spare_;
  size_t arena_used_ = 0;
  std::vector<Job> jobs_;
  std::vector<Keep> keeps_;
  Helper cores_[kMakeCores];
};

// The file system's blocks as the built BIN holds them (before any edit).
class LayoutBlocks : public BlockSource {
 public:
  LayoutBlocks(const DumpLayout& layout, LayoutSectors& sectors)
      : layout_(layout), sectors_(sectors), sector_(static_cast<size_t>(layout.sector_size)) {}
  int64_t BlockCount() const override { return layout_.fs_blocks; }
  int64_t FirstBlock() const override { return layout_.fs_first; }
  void ReadBlock(int64_t lba, uint8_t* block) override;

 private:
  const DumpLayout& layout_;
  LayoutSectors& sectors_;
  std::vector<uint8_t> sector_;
};
