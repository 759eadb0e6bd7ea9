// The layout of a dumped disc (DIR/layout.json): what build needs, beside
// the files under DIR/files/, to make the disc again byte for byte.  The
// disc is one BIN of all its tracks, in runs of sectors, each made from a
// file's bytes, from a blob file of DIR, or as sectors of zeros; the file
// system's records are described as the sectors hold them, for the reader
// and for build's check that the two agree.  The file is user input: every
// field is checked, every number bounded, every name kept inside DIR.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "disc/image/side_names.h"
#include "disc/image/track_mode.h"
#include "ls/iso_tree.h"
#include "sector/sector_rebuild.h"

constexpr int kLayoutVersion = 1;
// The largest layout read (its JSON takes some ten times that in memory),
// and the most runs and files it may hold.
constexpr int64_t kMaxLayoutBytes = int64_t{64} << 20;
constexpr size_t kMaxLayoutEntries = size_t{1} << 22;

// A layout that cannot be read or does not fit; what() names the field.
class ELayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A track of the disc, as its CUE sheet gives it: frames from the start
// of the BIN.
struct LayoutTrack {
  int number = 1;
  TrackMode mode = TrackMode::Mode1Raw;
  int64_t first_lba = 0;            // of its INDEX 01
  int64_t pregap = 0, postgap = 0;  // frames no file holds
  std::optional<int64_t> index0;
  int64_t index1 = 0;
};

using Subheader = std::array<uint8_t, 8>;

// Sectors of the BIN made one way.
enum class RunKind { File, Blob, Zero };
struct SectorRun {
  int64_t sector = 0, sectors = 0;  // the first in the BIN, and how many
  RunKind kind = RunKind::Zero;
  // How each sector is made; `raw` (a blob's): kept whole, as the BIN has it.
  SectorBuild build = SectorBuild::Mode1;
  bool raw = false;
  // A file's: its name under files/ and the byte of it the run starts at;
  // a blob's: its name under DIR (blobs/ or tracks/), read from its start.
  std::string path;
  int64_t offset = 0;
  // A file's: the bytes of it the run holds (a Mode 1 or Form 1 run's last
  // sector may hold fewer than 2048; the rest of it is zeros).
  int64_t bytes = 0;
  // A Form 1 run's subheader, and a zero Form 2 run's (with whether its
  // EDC is computed); sectors whose subheader is another, by their place
  // in the run.
  Subheader subheader{};
  bool edc = true;
  std::vector<std::pair<int64_t, Subheader>> subheaders;
  // Sectors that are not what the rest makes of them (an EDC deliberately
  // wrong, bytes after a file's end): by their place in the run, the
  // sector of blobs/kept.bin that holds them whole.
  std::vector<std::pair<int64_t, int64_t>> kept;
};

// A file of the tree, as the listing shows it.
struct LayoutFile {
  std::string path;    // "/DIR/NAME", the names a listing shows
  std::string record;  // the record's path, its version included
  // Its bytes under files/ ("" when it is not there: a name this system
  // cannot hold, sectors another record has, a link, a device), and
  // why not.
  std::string file, why;
  FileForm form = FileForm::Data;
  int64_t size = 0;  // of its bytes in files/ (a Form 2 file's: 2336 a sector)
  std::vector<std::pair<int64_t, int64_t>> extents;  // first block and bytes of each
};

struct DumpLayout {
  std::string image;  // what was dumped, for the reader
  int sector_size = 2352;
  int64_t sectors = 0;  // of the BIN
  std::vector<LayoutTrack> tracks;
  // The BIN's sector of block 0 of the file system, and the blocks it spans
  // (block numbers below fs_blocks).  A GD-ROM's (`gd_rom`): its BIN is its
  // track files one after another, and its file system's blocks are the
  // disc's LBAs from `fs_first` on, each in the track that holds it.
  int64_t fs_sector = 0, fs_blocks = 0;
  bool gd_rom = false;
  int64_t fs_first = 0;
  // A DVD's (its CHD's): a CHD built of it is a DVD's.
  bool dvd = false;
  // DescribeFileSystem's, as JSON text on one line (null without one).
  std::string file_system = "null";
  std::vector<LayoutFile> files;
  std::vector<SectorRun> runs;
};

// The layout as DIR/layout.json holds it.
std::string LayoutText(const DumpLayout& layout);
// Reads it back.  Throws ELayoutError naming the field that is missing, of
// the wrong type or out of bounds, a run that does not start where the one
// before it ends (a sector taken twice, or none), a name outside DIR.
DumpLayout ParseLayout(const std::string& text);

// The most sectors of `sector_size` bytes a dump's BIN may have: more than
// a dual-layer DVD's 2048-byte sectors (8 GiB), more than a GD-ROM's or a
// 100-minute CD's raw ones; so that a layout of a few bytes cannot make a
// BIN that fills the disk.
int64_t MaxLayoutSectors(int sector_size);

// The disc LBA the BIN's sector `sector` is addressed as.
int64_t LbaOfSector(const DumpLayout& layout, int64_t sector);
// The BIN's sector of the file system's block `block`; -1 for a block no
// track holds (a GD-ROM's, between its tracks).
int64_t SectorOfBlock(const DumpLayout& layout, int64_t block);
// The sectors of `count` blocks from `block`, where they are one run of the
// BIN (-1 where they are not: outside the volume, or across tracks).
int64_t SectorsOfBlocks(const DumpLayout& layout, int64_t block, int64_t count);

// The file system as its sectors describe it: each volume descriptor's
// fields, the path table's entries in order, and every directory of the
// primary and the Joliet tree with each record's fields in order (names
// and system use bytes as text, \xNN for a byte that is not printable
// ASCII).  Throws EIsoError as ReadDirectoryTree does.
nlohmann::ordered_json DescribeFileSystem(BlockSource& source);

// Where a layout's description (its JSON text) and the sectors' differ
// first: "FIELD is A in layout.json, B in the sectors", or empty when they
// agree.
std::string FirstDifference(const std::string& layout, const nlohmann::ordered_json& sectors);

// A name of the disc as the layout keeps it: as it is where it is UTF-8
// (and has no backslash), else every byte that is not printable ASCII as
// \xNN, so that the JSON text holds it exactly.
std::string LayoutName(const std::string& name);
// A name of a file under files/ or a blob under DIR that stays inside it:
// relative, of plain names this system can hold, no "." or "..".
bool NameInsideFolder(const std::string& name);
