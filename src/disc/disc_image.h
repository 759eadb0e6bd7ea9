// A disc image as zudrel-disc reads it: a CUE sheet with its files, a
// CloneCD control file with its .img, a Nero image, a raw image of
// 2352-byte sectors, or a RIP (or plain ISO) of 2048-byte sectors;
// its tracks, and the first data track as the blocks of its file system.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/cue_sheet.h"
#include "disc/sector_place.h"
#include "io/file_identity.h"
#include "io/file_stream.h"
#include "io/tool_output.h"
#include "ls/iso_tree.h"

// Why zudrel-disc cannot go on: the input is bad (nothing changed), or a
// read, write or position failed.
enum class DiscFault { BadInput, Io };

class EDiscError : public std::runtime_error {
 public:
  EDiscError(DiscFault fault, const std::string& message)
      : std::runtime_error(message), fault_(fault) {}
  DiscFault fault() const { return fault_; }

 private:
  DiscFault fault_;
};

enum class ImageKind { CueSheet, RawImage, Rip, CloneCd, Nero };

struct Track {
  int number = 1;
  TrackMode mode = TrackMode::Mode1Raw;
  int64_t first_lba = 0;  // of its INDEX 01, on the disc
  int64_t sectors = 0;    // from INDEX 01 to the next track or the end of the file
  std::string file;       // the file that holds it, as it is opened
  int64_t offset = 0;     // its first sector's byte in that file
  // The FILE's type as the sheet writes it ("" without a sheet); a track in a
  // file of a type that is never opened has -1 sectors, and it and the
  // tracks after it a first LBA of -1 (not known).
  std::string file_type;
};

struct DiscLayout {
  ImageKind kind = ImageKind::Rip;
  std::vector<Track> tracks;
  size_t data_track = 0;  // the first track that is not audio
  // What the file system spans: the data track and the data tracks that
  // follow it in its file with sectors of its size (a Video CD's streams
  // are tracks of their own), their gaps included, up to the first audio
  // track.  Its sector n is block n of the file system.
  Track file_system;
  std::string sheet;                  // a CUE sheet's bytes, as they were read
  std::vector<std::string> warnings;  // for the user: a FILE found by another name
};

// Reads the layout of `image`.  Throws EDiscError(BadInput) naming the
// file and the line or sector for a sheet it cannot read, a missing FILE,
// a file whose size is not whole sectors of its track, a WAVE file that is
// not CD audio, an image that is none of the three kinds, or a data track
// shorter than the volume its file system declares; EDiscError(Io) when a
// read fails.  A disc without a data track has data_track == tracks.size().
DiscLayout ReadDiscLayout(const std::string& image);

// Throws EDiscError(BadInput) for a layout without a data track.
void RequireDataTrack(const DiscLayout& layout, const std::string& image);

// ReadDiscLayout for a verb: its warnings go to `output` as notes, and a
// verb that reads the file system (`data`) requires a data track.
DiscLayout ReadDiscLayoutFor(const std::string& image, const ToolOutput& output, bool data);

// Every file of `image`: the sheet (or the image itself), each track's file
// and the journal, as far as they are there: what no output may overwrite.
std::vector<FileId> FilesOfImage(const std::string& image, const DiscLayout& layout);

// The data track of an image: its sectors, read and written whole, and its
// user data as the blocks of the file system.
class DataTrack : public BlockSource {
 public:
  // Opens the track's file for reading, or for reading and writing.
  DataTrack(const Track& track, bool writable);

  int sector_size() const { return sector_size_; }
  int64_t sectors() const { return track_.sectors; }
  const Track& track() const { return track_; }
  TFileStreamMy& stream() { return *file_; }

  // The sector `lba` of the track, whole, into `sector` (sector_size bytes).
  void ReadSector(int64_t lba, uint8_t* sector);
  // `count` whole sectors from `lba` on, in one request.
  void ReadSectors(int64_t lba, int64_t count, uint8_t* sectors);
  void WriteSectors(int64_t lba, int64_t count, const uint8_t* sectors);
  // The byte in the file where sector `lba` starts.
  int64_t OffsetOf(int64_t lba) const { return track_.offset + lba * sector_size_; }

  // BlockSource: the first 2048 bytes of each sector's user data.  A sector
  // without a readable header is a damaged image (EIsoError).
  int64_t BlockCount() const override { return track_.sectors; }
  void ReadBlock(int64_t lba, uint8_t* block) override;

 private:
  Track track_;
  int sector_size_;
  std::unique_ptr<TFileStreamMy> file_;
};
