// The ISO 9660 file system of a RIP: its volume descriptors, from sector
// 16, and the files of its directory tree.
//
// The reader trusts nothing it reads: every record is checked against its
// directory and the image before it is used, no two directories may share a
// sector, and the tree's depth is bounded, so that a malformed image ends in
// an EIsoError and never in a read outside a buffer or a walk without end:
// the work grows with the image's size.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The size of an ISO 9660 logical block, and of a RIP's sector.
constexpr int64_t kIsoBlockSize = 2048;

// Where the reader gets its blocks from.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // The number of whole blocks in the image (block numbers below it).
  virtual int64_t BlockCount() const = 0;
  // The first block of the volume, its system area: 0, but for a volume
  // recorded at the disc's own LBAs after other tracks (a GD-ROM's
  // high-density area), whose descriptors start 16 blocks after it.
  virtual int64_t FirstBlock() const { return 0; }
  // Fills `block` (kIsoBlockSize bytes) with block `lba`, which is below
  // BlockCount().  Throws when the image cannot be read.
  virtual void ReadBlock(int64_t lba, uint8_t* block) = 0;
};

// Why an image cannot be listed: it is no ISO 9660 image at all, it has no
// Joliet volume where one was asked for, or its file system is damaged or
// beyond a bound.
enum class IsoFault { NotIso9660, NoJoliet, Damaged };

// The image is not a readable ISO 9660 file system; what() says why.
class EIsoError : public std::runtime_error {
 public:
  EIsoError(IsoFault fault, const std::string& message)
      : std::runtime_error(message), fault_(fault) {}
  IsoFault fault() const { return fault_; }

 private:
  IsoFault fault_;
};

// How a file's sectors are recorded, from its CD-ROM XA attributes: Data
// when the record carries none.  Rock Ridge adds symbolic links, and a
// listing with directories has those.
// Device: a Rock Ridge device, FIFO or socket, which has no bytes.
enum class FileForm { Data, Form1, Form2, Audio, Link, Device, Directory };

// One extent of a file: most files have one, a multi-extent file one per
// record.
struct IsoFile {
  // "/DIR/NAME;1": the names of the chosen tree as recorded, the version
  // suffix included.  Control characters (C0, DEL, C1), bidirectional
  // overrides, a slash inside a name and a name that is "." or ".." are
  // shown escaped (\xNN, \uNNNN), so that a path is always one line with one
  // slash per level and reads as it is stored.
  std::string path;
  // The same file's path in plain ISO 9660 names (equal to `path` unless the
  // Rock Ridge names were chosen).
  std::string iso_path;
  std::string link_target;  // a symbolic link's target, escaped as names are
  int64_t lba = 0;          // first sector of the data (after any extended attributes)
  int64_t size = 0;         // data length in bytes
  FileForm form = FileForm::Data;
  int extent = 1, extents = 1;  // which of the file's extents this is, from 1
  // Where its directory record lies: the sector and the byte in it.
  int64_t record_lba = 0;
  int record_offset = 0;
};

// The volume descriptors from the volume's sector 16 on, up to the set
// terminator.
struct VolumeDescriptors {
  // The sector after the terminator, or after the last descriptor where the
  // set ends without one (or passes 256 sectors).
  int64_t end = 0;
  // Each primary and supplementary descriptor (kIsoBlockSize bytes), in
  // order, and the sector of each.
  std::vector<std::vector<uint8_t>> volumes;
  std::vector<int64_t> lbas;
};

// Reads them.  Throws EIsoError(NotIso9660) when sector 16 is no volume
// descriptor or the image is too small for one.
VolumeDescriptors ReadVolumeDescriptors(BlockSource& source);

// The volume space size (in blocks) that the first primary descriptor
// declares; 0 when there is none.
int64_t DeclaredVolumeSize(const VolumeDescriptors& descriptors);

// Fields of a primary or supplementary volume descriptor, by their first
// byte: the volume space size and the path table's size (both byte
// orders), the path table's places (L little-endian, M big-endian, each
// with an optional copy), and the root directory's record.
constexpr size_t kVolumeSpaceSizeField = 80, kPathTableSizeField = 132, kPathTableLField = 140,
                 kPathTableLCopyField = 144, kPathTableMField = 148, kPathTableMCopyField = 152,
                 kRootRecordField = 156;

// Which of the image's directory trees to read, and with which names:
// Automatic reads the primary tree with its Rock Ridge names where the image
// has them, else its ISO 9660 names.  Preferred reads the names a user of
// the disc sees: Rock Ridge's where the image has them, else the Joliet
// tree's where it has one, else the ISO 9660 names with the trailing dot of
// a name without an extension dropped ("COPYING." as "COPYING").
enum class NameSet { Automatic, Iso9660, Joliet, Preferred };

struct ListOptions {
  NameSet names = NameSet::Automatic;
  bool directories = false;  // hand over each directory too, as a file of form Directory
};

// Calls `visit` for every file of the tree with the file's extents in order
// (one for most files), depth first, each directory's records in the order
// they are recorded; Rock Ridge's relocated directories at their real
// place.  Stops when `visit` returns false.  Throws EIsoError for an image
// that is not ISO 9660 (or has no Joliet volume when `names` asks for one),
// and for a record that is malformed, truncated, points outside the image
// or leads back into the tree (or into another directory's sectors), for a
// directory that does not begin with its "." and ".." records, and where a
// bound below is passed.  Error texts quote at most 200 bytes of a name.
using FileVisitor = std::function<bool(const std::vector<IsoFile>& extents)>;
void ListIsoFiles(BlockSource& source, const ListOptions& options, const FileVisitor& visit);

// ListIsoFiles over the primary tree in its plain ISO 9660 names, then over
// the Joliet tree where the volume has one: every record a file system
// edit must keep in step.
void ListPrimaryAndJoliet(BlockSource& source, bool directories, const FileVisitor& visit);

// The bounds that keep the work and the output of any image linear in its
// size: the longest chain of directories below the root, the longest path
// (and link target), the largest directory, and the Rock Ridge entries
// followed for one record (continuation areas included).
constexpr int kMaxDirectoryDepth = 255;
constexpr size_t kMaxPathBytes = 4096;
constexpr int64_t kMaxDirectoryBytes = int64_t{32} << 20;
constexpr int kMaxSuspAreas = 16;

// The fields of a directory record, by their first byte, and its flags.
constexpr size_t kRecordXarLengthField = 1, kRecordExtentField = 2, kRecordSizeField = 10,
                 kRecordDateField = 18, kRecordFlagsField = 25, kRecordVolumeField = 28,
                 kRecordNameLengthField = 32, kRecordNameField = 33, kMinRecordSize = 34;
constexpr uint8_t kRecordDirectoryFlag = 0x02, kRecordMultiExtentFlag = 0x80;

// The CD-ROM XA system use field that follows a record's name ("XA" at its
// signature), and its attribute bits.
constexpr size_t kXaFieldSize = 14, kXaAttributes = 4, kXaSignature = 6, kXaFileNumber = 8;
constexpr uint16_t kXaForm1 = 0x0800, kXaForm2 = 0x1000, kXaAudio = 0x4000, kXaDirectory = 0x8000,
                   kXaPermissions = 0x07FF;

// True when a supplementary volume descriptor is Joliet's (its escape
// sequences name UCS-2).
bool IsJolietDescriptor(const uint8_t* descriptor);

// One directory of a tree, as an edit that rewrites it sees it: where it
// is, its parent, and each of its records as recorded, "." and ".." first.
struct IsoDirectory {
  std::string path;  // as listed in the tree's own names; "" for the root
  int64_t lba = 0, size = 0;
  size_t parent = 0;  // its parent's index (the root is its own parent)
  std::vector<std::vector<uint8_t>> records;
  // Where each record lies: its sector and its byte in it.
  std::vector<int64_t> record_lbas;
  std::vector<int> record_offsets;
};

struct IsoDirectoryTree {
  size_t descriptor = 0;  // which of VolumeDescriptors::volumes holds its root
  bool joliet = false;
  bool rock_ridge = false;  // the root's "." record starts Rock Ridge (SUSP "SP")
  int susp_skip = 0;        // the bytes of each system use area before its entries
  // The root first, each directory before the ones inside it.
  std::vector<IsoDirectory> directories;
};

// Reads every directory of the primary tree, or of the Joliet tree, with the
// checks and bounds of ListIsoFiles (plain ISO 9660 names: Rock Ridge's
// relocated directories stay where they are recorded).  Throws EIsoError as
// ListIsoFiles does.
IsoDirectoryTree ReadDirectoryTree(BlockSource& source, bool joliet);
