// The layout of a disc image: its tracks, each placed in the file that
// holds it, and the span its file system reads; what every container's
// reader gives, and what they share to give it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/image/track_bytes.h"
#include "disc/image/track_mode.h"
#include "io/file_stream.h"

enum class ImageKind { CueSheet, RawImage, Rip, CloneCd, Nero, Gdi, Chd };

enum class FileCoding { Plain, Ecm, Chd };

struct Track {
  int number = 1;
  TrackMode mode = TrackMode::Mode1Raw;
  int64_t first_lba = 0;  // of its INDEX 01, on the disc
  int64_t sectors = 0;    // from INDEX 01 to the next track or the end of the file
  std::string file;       // the file that holds it, as it is opened
  int64_t offset = 0;     // its first sector's byte in that file
  // The first byte of the file that holds sectors: 0, but for a WAVE
  // file's, where its samples begin (after its header).
  int64_t file_start = 0;
  // Frames on the disc after its sectors that no file holds (a sheet's
  // POSTGAP, a CHD's), counted in the next track's first_lba.
  int64_t postgap = 0;
  // Its pregap is part of the track (a sheet's INDEX 00, a CHD's PGTYPE V),
  // though it may have no frame (INDEX 00 at INDEX 01).
  bool index0 = false;
  // The FILE's type as the sheet writes it ("" without a sheet); a track in a
  // file of a type that is never opened has -1 sectors, and it and the
  // tracks after it a first LBA of -1 (not known).
  std::string file_type;
  // How its file holds the bytes `offset` counts in: as they are, or
  // encoded (an ECM file of a BIN; a CHD, read as the BIN of its tracks).
  FileCoding coding = FileCoding::Plain;
};

struct DiscLayout {
  ImageKind kind = ImageKind::Rip;
  std::vector<Track> tracks;
  size_t data_track = 0;  // the first track that is not audio
  // What the file system spans: the data track and the data tracks that
  // follow it in its file with sectors of its size (a Video CD's streams
  // are tracks of their own), the gaps their file holds included, up to the first audio
  // track.  Its sector n is block n of the file system, or, where the file
  // system's addresses are LBAs of the whole disc (a GD-ROM's high-density
  // area), block first_lba + n.
  Track file_system;
  bool absolute = false;
  // The data tracks after it that the file system spans too, each a span of
  // its file: a GD-ROM's last track, after its audio tracks; a track after a
  // gap its file does not hold.  Their sector n is block n plus their
  // first_lba (less file_system's first_lba, without `absolute`).
  std::vector<Track> more_file_system;
  // A DVD's CHD: one track of 2048-byte sectors, written back as a DVD's.
  bool dvd = false;
  std::string sheet;                  // a CUE sheet's bytes, as they were read
  std::vector<std::string> warnings;  // for the user: a FILE found by another name
};

// The file `name` in `folder` (FolderOf's answer): where every container
// keeps the files it names, beside it.
std::string InFolder(const std::string& folder, const std::string& name);

// What a container's reader is shown of an image: its name, its first
// bytes (up to a CUE sheet's most and one more), and the image open for
// reading, which a reader that opens it its own way closes first (or takes).
struct ImageProbe {
  const std::string& image;
  const std::string& head;
  std::unique_ptr<TFileStreamMy>& file;
};

// A container's reader: the tracks of the image when it is this container
// (std::nullopt when it is not), the file system's span left for
// ReadDiscLayout to find.  Throws EDiscError(BadInput) for an image that is
// this container but cannot be read, EStreamError when a read fails.
using ContainerReader = std::optional<DiscLayout> (*)(ImageProbe& probe);

// `name` opened for reading (and writing), a regular file only; a file that
// cannot be opened is EDiscError(BadInput) "WHAT" + CannotOpenLine.
std::unique_ptr<TFileStreamMy> OpenImageFile(const std::string& name, bool writable,
                                             const std::string& what);
// Up to `count` bytes from `at` (fewer where the file ends).  Throws
// EStreamError.
std::string BytesAt(TrackBytes& file, int64_t at, int64_t count);
std::string BytesAt(TFileStreamMy& file, int64_t at, int64_t count);

// The file beside the sheet `image` (in `folder`) that it names `name`: the
// one of that name, else the one whose name matches it without regard to
// letter case, else, for a sheet of one file (`only_file`), the BIN of the
// sheet's own base name (the pair renamed after the sheet was made), with
// *warning saying so.  EDiscError(BadInput) when two names match.
std::string FileBesideSheet(const std::string& image, const std::string& folder,
                            const std::string& name, bool only_file, std::string* warning);

// True for a raw sector (at least 2352 bytes) with the header of a data
// sector.
bool RawDataSector(const std::string& sector);
