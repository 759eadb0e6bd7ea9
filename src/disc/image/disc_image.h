// A disc image as zudrel-disc reads it: a CUE sheet with its files, a
// CloneCD control file with its .img, a Nero image, a GD-ROM track list
// with its track files, a raw image of 2352-byte sectors, or a RIP (or
// plain ISO) of 2048-byte sectors; a BIN may be held in an ECM file; its tracks, and the first data
// track as the blocks of its file system.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "disc/image/cue_sheet.h"
#include "disc/image/disc_error.h"
#include "disc/image/disc_layout.h"
#include "disc/image/sector_place.h"
#include "disc/image/track_bytes.h"
#include "io/file_identity.h"
#include "io/file_stream.h"
#include "io/tool_output.h"
#include "ls/iso_tree.h"
#include "sector/image_look.h"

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

// The bytes of `track`'s file as its offsets count them: the file, or what
// its ECM decodes to (read only).  Throws EDiscError(BadInput) for a file
// that cannot be opened or an ECM file that is damaged.
std::unique_ptr<TrackBytes> OpenTrackBytes(const Track& track, bool writable);

// True when a track of the layout is in an ECM file: an edit of the image
// writes it anew.
bool HasEcmFile(const DiscLayout& layout);

// Every file of `image`: the sheet (or the image itself), each track's file
// and the journal, as far as they are there: what no output may overwrite.
std::vector<FileId> FilesOfImage(const std::string& image, const DiscLayout& layout);

// The data track of an image (with the tracks its file system spans in
// other files): its sectors, read and written whole by their block numbers
// in the file system, and its user data as the blocks of the file system.
class DataTrack : public BlockSource {
 public:
  // Opens the files of the layout's file system for reading, or for reading
  // and writing.
  DataTrack(const DiscLayout& layout, bool writable);
  // The same for one track, its sector n block n.
  DataTrack(const Track& track, bool writable);

  int sector_size() const { return sector_size_; }
  // The block of the first track's sector 0, and that track's sectors.
  int64_t first_block() const { return pieces_.front().first_block; }
  int64_t sectors() const { return pieces_.front().track.sectors; }
  const Track& track() const { return pieces_.front().track; }
  TFileStreamMy& stream() { return pieces_.front().bytes->file(); }

  // Which track holds `block` (pieces() when none does), and its track and
  // file: an edit writes to one file.
  size_t PieceOf(int64_t block) const;
  size_t pieces() const { return pieces_.size(); }
  const Track& track(size_t piece) const { return pieces_[piece].track; }
  // The track whose file holds every block of `ranges` (first block and
  // count; a block past every track counts as the first track's, where a
  // grown file goes): an edit writes one file.  pieces() with *refusal
  // naming two files when they lie in more than one.
  size_t PieceForEdit(const std::vector<std::pair<int64_t, int64_t>>& ranges,
                      std::string* refusal) const;
  TFileStreamMy& stream(size_t piece) { return pieces_[piece].bytes->file(); }
  // Closes every track's file but that of `piece`, which an edit writes (the
  // read-back opens them again).  Throws EStreamError.
  void CloseAllBut(size_t piece);
  // True when one file holds every track of the file system: an edit's
  // check can read the tree back through it.
  bool OneFile() const;
  // The file system after an edit that grew its first track to `sectors`
  // (the layout's file_system.sectors), read through the files as they are
  // open.
  void GrownTo(int64_t sectors) { pieces_.front().track.sectors = sectors; }

  // The sector of block `lba`, whole, into `sector` (sector_size bytes).
  // A block in no track of the file system is a damaged image (EIsoError).
  void ReadSector(int64_t lba, uint8_t* sector);
  // `count` whole sectors from block `lba` on.
  void ReadSectors(int64_t lba, int64_t count, uint8_t* sectors);
  // The byte in its track's file where the sector of block `lba` starts.
  int64_t OffsetOf(int64_t lba) const;
  // The disc LBA of block `lba`, as its sector's header gives it.
  int64_t AddressOf(int64_t lba) const;

  // BlockSource: the first 2048 bytes of each sector's user data.  A sector
  // without a readable header is a damaged image (EIsoError).
  int64_t BlockCount() const override;
  int64_t FirstBlock() const override { return first_block(); }
  void ReadBlock(int64_t lba, uint8_t* block) override;

 private:
  struct Piece {
    Track track;
    int64_t first_block = 0;
    // Pieces in one file share its bytes: a file is opened once.
    std::shared_ptr<TrackBytes> bytes;
  };
  void AddPiece(const Track& track, int64_t first_block, bool writable);
  // Throws EDiscError (BadInput) for a volume that declares more blocks
  // than `disc_end`, the end of the disc its tracks describe.
  void CheckVolumeSize(int64_t disc_end);
  const Piece& PieceHolding(int64_t lba, int64_t count) const;

  int sector_size_ = 0;
  std::vector<Piece> pieces_;
};
