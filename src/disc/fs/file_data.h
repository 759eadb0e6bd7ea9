// A file's bytes as a reader of the disc gets them, from the sectors of its
// extents in the data track.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disc/image/disc_image.h"
#include "ls/iso_tree.h"

// What is taken of each sector: the user data (2048 bytes a Mode 1 or Form
// 1 sector, the file's recorded size in all), the Form 2 payload (2324
// bytes a sector, whole sectors), or whole raw sectors.
enum class DataMode { UserData, Form2Payload, Raw };

// The sectors of a file: how many, and what forms they have.
struct FileSectors {
  int64_t count = 0;
  int64_t form2 = 0, unreadable = 0;
  int64_t first_unreadable = -1;
};

// The sectors of each extent (its size in 2048-byte blocks, rounded up).
int64_t SectorsOf(const IsoFile& extent);

// Reads the header of every sector of `extent` (a 2048-byte sector has
// none: nothing is read).  Throws EStreamError.
FileSectors ExamineExtent(DataTrack& track, const IsoFile& extent);
// Adds the sectors of a later extent of the same file to `sectors`.
void AddSectors(FileSectors* sectors, const FileSectors& more);
// The same for all of a file's extents.
FileSectors ExamineSectors(DataTrack& track, const std::vector<IsoFile>& extents);

// Why `mode` cannot give the file's bytes (empty when it can): Form 2
// sectors without --form2=payload or --raw, a mode the track cannot give
// (a 2048-byte image has no payloads or raw sectors), payloads asked of
// sectors that are not Form 2, or a sector without a readable header.
std::string ModeRefusal(const DataTrack& track, const std::vector<IsoFile>& extents,
                        const FileSectors& sectors, DataMode mode);

// Hands the file's bytes in `mode` to `sink` in order, a batch of sectors at
// a time.  Throws EStreamError.
// With `seen`, the sectors' headers are examined on the way, as
// ExamineSectors does (what the sink got of a sector whose form the mode
// refuses is then no use).
using ByteSink = std::function<void(const uint8_t* bytes, size_t size)>;
void ReadFileData(DataTrack& track, const std::vector<IsoFile>& extents, DataMode mode,
                  const ByteSink& sink, FileSectors* seen = nullptr);

// ReadFileData for many files in turn: its buffers (of up to
// kFileReadSectors sectors, as large as the largest file read) are kept from
// one file to the next, not made anew for each.
class FileDataReader {
 public:
  void Read(DataTrack& track, const std::vector<IsoFile>& extents, DataMode mode,
            const ByteSink& sink, FileSectors* seen = nullptr);
  // The same bytes as pieces of the sectors read (neighbours joined: a
  // 2048-byte track's batch is one piece), for a gathering write; they hold
  // until the sink returns.
  using PieceSink = std::function<void(BytePiece* pieces, int count)>;
  void ReadPieces(DataTrack& track, const std::vector<IsoFile>& extents, DataMode mode,
                  const PieceSink& sink, FileSectors* seen = nullptr);

 private:
  std::vector<uint8_t> batch_, out_;
  std::vector<BytePiece> pieces_;
};

// Sectors a file's data is read in per request: 128 KiB of user data, which
// measured faster than larger requests (the buffer stays in the cache).
constexpr int64_t kFileReadSectors = 64;

// How many bytes ReadFileData gives.
int64_t FileDataSize(const DataTrack& track, const std::vector<IsoFile>& extents, DataMode mode);

// Sectors read or written per request: bounded memory whatever the file.
constexpr int64_t kBatchSectors = 32;
