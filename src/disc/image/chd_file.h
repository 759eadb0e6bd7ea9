// CHD files (version 5) of CDs, GD-ROMs and DVDs: hunks of whole frames
// (2352 bytes of sector and 96 of subcode; a DVD's 2048-byte sectors), each compressed by one of up
// to four codecs, found by a compressed map; the tracks in metadata (CHT2 or CHTR; CHGD for a
// GD-ROM).  A CHD is read as the BIN its tracks make, each track's sectors one after another with
// the pregap the CHD holds and its audio little-endian, and only the hunks
// a read needs are decoded.  The file is outside input: the header, the
// map and the metadata are checked whole, every hunk against the map's
// CRC, and what is kept is bounded (the map, and the hunks of one read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/image/chd_codecs.h"
#include "disc/image/chd_format.h"
#include "disc/image/cue_sheet.h"
#include "disc/image/disc_layout.h"
#include "disc/image/track_bytes.h"
#include "io/file_stream.h"

// True when `head` begins with the CHD tag ("MComprHD").
bool LooksLikeChd(std::string_view head);

// The CHDs this run was given as parents (--parent).  A child CHD (one that
// holds only the hunks that differ from its parent, whose SHA-1 its header
// names) reads its parent from the one of them with that SHA-1, else from
// the .chd file beside it that has it (their headers alone are read).
void GiveChdParents(std::vector<std::string> files);

// The most parents a child's chain may have.
constexpr int kMaxChdParents = 8;

// A hunk's print: the first 8 bytes of its SHA-1.  Two hunks of one print
// are taken to be the same (as chdman takes hunks of one SHA-1).
uint64_t ChdHunkPrint(const uint8_t* hunk, size_t size);

struct ChdTrack {
  int number = 0;
  TrackMode mode = TrackMode::Mode1Raw;
  int64_t frames = 0;        // in the CHD, its pregap there included
  int64_t pregap = 0;        // frames before INDEX 01
  bool pregap_held = false;  // the pregap is in the CHD's frames (and the BIN)
  int64_t postgap = 0;
  // A GD-ROM's: frames of zeros after its sectors, up to the next track's
  // LBA (in the CHD, not in the BIN).
  int64_t pad = 0;
  // The subcode its frames hold ("NONE", "RW" or "RW_RAW"; in the CHD, not
  // in the BIN), and its pregap's.
  std::string subtype = "NONE", pregap_subtype = "NONE";
};

class ChdImage : public TrackBytes {
 public:
  // Throws EDiscError(BadInput) naming `name` and the place for a file that
  // is no CHD of version 5, claims more than the bounds allow, whose map or
  // metadata is damaged, or whose parent is not found (or is of other
  // hunks, is shorter than its map says, or makes a loop); EStreamError
  // when a read fails.  `children`: the files of the children this is the
  // parent of and their SHA-1s, nearest first.
  using Children = std::vector<std::pair<FileId, std::string>>;
  ChdImage(std::unique_ptr<TFileStreamMy> file, const std::string& name, Children children = {});
  ~ChdImage() override;
  ChdImage(const ChdImage&) = delete;
  ChdImage& operator=(const ChdImage&) = delete;

  const std::vector<ChdTrack>& tracks() const { return tracks_; }
  // Its tracks are a GD-ROM's (CHGD): each starts at the LBA where the
  // frames of the tracks before it end, the high-density area at 45000.
  bool gd_rom() const { return gd_rom_; }
  // It is a DVD's (metadata "DVD "): one track of 2048-byte sectors, read
  // as the ISO it holds.
  bool dvd() const { return dvd_; }
  // A track's frames hold subcode (which the BIN leaves out).
  bool has_subcode() const;
  // The 96 bytes of subcode of `count` frames of the CHD from `frame` on
  // (zeros past its end, and for a DVD's).
  void ReadSubcode(int64_t frame, int64_t count, uint8_t* subcode);
  // The BIN: every track's sectors, in order.
  int64_t Size() const override { return bin_size_; }
  void Read(int64_t at, int64_t count, uint8_t* bytes) override;
  TFileStreamMy& file() override {
    WaitAhead();
    return *file_;
  }

  // Hunk `n`, whole, decoded and checked against its CRC.
  void ReadHunk(uint32_t n, uint8_t* hunk);
  // Hunks [first, first + count) as the file stores them (each run that
  // lies in one piece of the file read at once): hunk first + k's bytes are
  // (*bytes)[(*offsets)[k]] up to (*bytes)[(*offsets)[k + 1]], none for one
  // of zeros.  Call WaitAhead first.
  void ReadStored(int64_t first, int64_t count, std::vector<uint8_t>* bytes,
                  std::vector<size_t>* offsets);
  // How hunk `n` is stored: its codec's FourCC (0: kept as it is), its CRC,
  // where its bytes are and whether other hunks are copies of them.  False
  // for a hunk stored otherwise (of zeros, in an uncompressed CHD).
  struct StoredAs {
    uint32_t codec = 0;
    uint16_t crc = 0;
    uint64_t place = 0;
    bool shared = false;
  };
  bool StoredKind(uint32_t n, StoredAs* stored) const;
  uint32_t hunk_bytes() const { return hunk_bytes_; }
  // Its header's codecs by name ("cdlz"), in order; none for one not
  // compressed.
  std::vector<std::string> codec_names() const;
  // From now on the print of each hunk decoded is kept (8 bytes a hunk), so
  // that a writer of a CHD of the same bytes knows which hunks it has
  // without decoding them again.
  void KeepPrints();
  // The print of hunk `n`, when it was decoded since KeepPrints; call
  // WaitAhead first.
  bool PrintOf(uint32_t n, uint64_t* print) const;
  // From now on no hunk is decoded ahead on a thread of its own (`ahead`
  // false): a reader on this thread alone uses it and its parents (as a
  // writer that compares hunks with a parent of it does); or they are again.
  void ReadAhead(bool ahead);
  // Waits for the hunks a read decodes ahead (kept if decoded whole).  What
  // that decoding threw (a failed read, no memory) is thrown here, on the
  // reading thread.
  void WaitAhead();
  uint32_t hunk_count() const { return static_cast<uint32_t>(map_.size()); }
  // The header's SHA-1 of the raw data and the metadata (what a child names
  // its parent by), in hex.
  const std::string& sha1() const { return sha1_; }
  // The parent it is a child of, open; null for a CHD of its own.
  ChdImage* parent() const { return parent_.get(); }
  // `count` bytes of its hunks as they are decoded (frames with their
  // subcode, samples big-endian) from byte `at`; zeros past its hunks.
  void ReadLogical(uint64_t at, uint64_t count, uint8_t* bytes);

 private:
  struct MapEntry {  // 16 bytes: a map of the most hunks stays within 32 MiB
    uint64_t offset = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
    uint8_t type = 0;
    bool shared = false;  // its stored bytes are other hunks' too (copies)
  };
  void ReadMap(uint64_t map_offset);
  void ReadTracks(uint64_t meta_offset);
  // The parent whose SHA-1 the header names (`wanted`), open, its hunks
  // checked against the map's parent hunks.
  void OpenParent(const std::string& wanted, Children children);
  [[noreturn]] void Damaged(const std::string& what) const;

  std::unique_ptr<TFileStreamMy> file_;
  std::string name_;
  int64_t file_size_ = 0;
  uint32_t compressors_[4] = {};
  uint32_t hunk_bytes_ = 0, unit_bytes_ = 0;
  uint64_t logical_bytes_ = 0;
  std::string sha1_;
  std::unique_ptr<ChdImage> parent_;
  std::vector<MapEntry> map_;
  std::vector<ChdTrack> tracks_;
  bool gd_rom_ = false, dvd_ = false;
  int64_t frame_bytes_ = kChdFrameBytes;  // a CD's frame with its subcode, or a DVD's sector
  std::vector<int64_t> track_bin_, track_frame_;  // each track's first BIN byte and CHD frame
  int64_t bin_size_ = 0;
  // The stored bytes of hunk `n` (none for a hunk of zeros).
  std::vector<uint8_t> Stored(uint32_t n);
  // Decodes and checks them into `hunk`; the line saying what is wrong, or "".
  // `coders`: the calling thread's, or null.
  std::string Decode(uint32_t n, const uint8_t* stored, size_t size, uint8_t* hunk,
                     ChdCoders* coders = nullptr) const;
  // Decoded hunks, one after another, and what was wrong with each (a
  // damaged one fails only the read that needs it).
  struct Batch {
    int64_t first = -1, count = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> errors;
  };
  // Hunk `hunk`, decoded (from the batch read last, else decoding a batch);
  // throws for a damaged one.
  const uint8_t* HunkAt(int64_t hunk);
  // Decodes `count` hunks from `first` on into `into`.
  void LoadHunks(int64_t first, int64_t count, Batch* into);

  // The hunks decoded last, for reads that follow one another; while they
  // are read, the batch after them is decoded ahead on a thread of its own
  // (only along a run of reads that goes on hunk after hunk: a directory
  // walk's jumps are decoded a hunk at a time).
  Batch cache_, ahead_;
  int64_t streak_ = 0;  // reads in a row that went on from the batch before
  bool no_ahead_ = false;
  // Hunks decoded one at a time lately, the oldest given up first: a walk
  // that comes back to a directory's hunk finds it decoded.
  std::deque<Batch> recent_;
  std::future<void> ahead_done_;
  std::vector<uint64_t> prints_;
  std::vector<uint8_t> printed_;  // a flag a hunk: its print is known
};

// The reader of a CHD: the BIN it reads as holds its tracks one after
// another.
std::optional<DiscLayout> ReadChdLayout(ImageProbe& probe);
