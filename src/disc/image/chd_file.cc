/*
 * Opens a version 5 CHD and gives its disc as the bytes of a BIN, as subcode or as a track layout.
 * The constructor checks the header, reads the hunk map, then the track metadata, and for a child
 * opens the parent last, since each step uses what the one before found. A read turns a BIN
 * position into a track, a frame and a hunk; HunkAt then serves the hunk from a cached batch or
 * has LoadHunks fetch the stored bytes and decode them on several threads. A run of sequential
 * reads also decodes the next batch in the background. That thread uses the same file and parent,
 * so WaitAhead must come before other work touches them.
 */
#include "disc/image/chd_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "disc/image/chd_codecs.h"
#include "disc/image/chd_format.h"
#include "disc/image/chd_huffman.h"
#include "disc/image/disc_error.h"
#include "disc/image/sha1.h"
#include "disc/image/sheet_words.h"
#include "io/file_identity.h"
#include "io/file_system.h"
#include "sector/byte_order.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

namespace {

constexpr char kTag[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
constexpr size_t kHeaderSize = 124;
constexpr int64_t kFrame = kChdFrameBytes, kDvdSector = kChdDvdSectorBytes;
constexpr size_t kSubcodeBytes = kChdSubcodeBytes;  // after each frame's sector
// Bounds whatever a header says: a hunk, the hunks a map may have (16
// bytes each in memory), the metadata.
constexpr uint32_t kMaxHunkBytes = uint32_t{1} << 20;
// At hunks of 8 frames of 2448 bytes (19584 bytes) this still leaves room for about 41 GB.
constexpr uint64_t kMaxHunks = uint64_t{1} << 21;
// Metadata entries are linked by file offsets, so a chain can lead back into itself; this count
// ends the walk.
constexpr int kMaxMetadata = 512;
constexpr uint32_t kMaxMetadataBytes = 64 * 1024;
// A track of 301 frames takes up 304 in the CHD, so the next one starts 304 frames on.
constexpr int kTrackPadding = 4;  // frames: each track starts on a multiple
// The hunks a run of reads decodes at once, and the bytes they may take (a
// batch read and one decoded ahead: twice this).
constexpr int64_t kMaxBatch = 512, kMaxCacheBytes = int64_t{8} << 20;
// Reads in a row that go on hunk after hunk before they are taken for a
// sequential run, and the hunks decoded one at a time that are kept.
constexpr int64_t kSequentialAfter = 4, kRecentHunks = 32;

// The kinds a map entry may have. 0 to 3 index compressors_ directly. The kinds from 7 to 13 are
// shorthand of the packed map: ReadMap turns them into a repeated kind, kSelf or kParent, and then
// replaces each kSelf entry by the entry it copies. After that an entry is a codec slot, kNone,
// kParent or kZeros, and tests such as `type > kNone` count on it.
enum : uint8_t {
  kCodec0 = 0,
  kNone = 4,
  kSelf = 5,
  kParent = 6,
  kRleSmall = 7,
  kRleLarge = 8,
  kSelf0 = 9,
  kSelf1 = 10,
  kParentSelf = 11,
  kParent0 = 12,
  kParent1 = 13,
  kZeros = 255  // our own: a hunk an uncompressed map leaves out
};

// A child names its parent within this many .chd files beside it.
constexpr size_t kMaxParentCandidates = 4096;

// The list is shared by the whole process and is looked at while a child's constructor seeks its
// parent, so it has to be set before that image is opened; a later change does not affect images
// already open.
std::vector<std::string>& GivenParents() {
  static std::vector<std::string> files;
  return files;
}

// The SHA-1 the header of the CHD `path` holds (hex), or "" for a file
// that cannot be opened or is no CHD of version 5.
std::string HeaderSha1(const std::string& path) {
  // Failures become "" because this is asked of each candidate in a folder: one unreadable file
  // must not end the search for the parent.
  try {
    std::unique_ptr<TFileStreamMy> file = OpenImageFile(path, false, "");
    uint8_t header[kHeaderSize];
    if (file->Size() < static_cast<int64_t>(kHeaderSize)) return {};
    file->ReadExact(header, kHeaderSize);
    file->Release();
    if (std::memcmp(header, kTag, 8) != 0 || BigAt(header + 12, 4) != 5) return {};
    // Bytes 84 to 103 are the image's own SHA-1; a child holds its parent's in bytes 104 to 123,
    // and OpenParent compares the two as hex text.
    return HexOf(header + 84, 20);
  } catch (const EDiscError&) {
    return {};
  } catch (const EStreamError&) {
    return {};
  }
}

uint64_t Be(const uint8_t* p, int bytes) { return BigAt(p, bytes); }

// "KEY:VALUE KEY:VALUE ..." of a track's metadata.
std::string Field(const std::string& text, const std::string& key) {
  // Splits at single spaces and compares each word's start with the key and its colon, so "TYPE"
  // does not match "PGTYPE:VAUDIO". In "TRACK:1 TYPE:AUDIO" the key "TYPE" gives "AUDIO". The
  // first match wins; a key that is absent gives "".
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    if (word.compare(0, key.size() + 1, key + ":") == 0) return word.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

bool Number(const std::string& text, int64_t high, int64_t* value) {
  return ParseNumber(text, 0, high, value);
}

}  // namespace

void GiveChdParents(std::vector<std::string> files) { GivenParents() = std::move(files); }

bool LooksLikeChd(std::string_view head) {
  return head.size() >= 8 && std::memcmp(head.data(), kTag, 8) == 0;
}

// The print is the first 8 bytes of the hunk's SHA-1, taken big-endian: a digest that begins 01 02
// 03 04 05 06 07 08 gives 0x0102030405060708. Equal hunks have equal prints, but equal prints do
// not quite prove equal hunks.
uint64_t ChdHunkPrint(const uint8_t* hunk, size_t size) {
  Sha1 sha;
  sha.Add(hunk, size);
  const auto digest = sha.Finish();
  uint64_t print = 0;
  for (int i = 0; i < 8; ++i) print = print << 8 | digest[static_cast<size_t>(i)];
  return print;
}

// Empty slots are left out, so an index into this list need not be the slot number that map
// entries use.
std::vector<std::string> ChdImage::codec_names() const {
  std::vector<std::string> names;
  for (const uint32_t codec : compressors_)
    if (codec != 0) names.push_back(FourCcName(codec));
  return names;
}

// Call it before the hunks are read: LoadHunks notes a print as it decodes, and hunks it decoded
// earlier have none. Calling it again forgets the prints noted so far.
void ChdImage::KeepPrints() {
  prints_.assign(map_.size(), 0);
  printed_.assign(map_.size(), 0);
}

// A pregap's subcode counts just when the CHD holds the pregap's frames; otherwise there is
// nowhere for it to be.
bool ChdImage::has_subcode() const {
  return std::any_of(tracks_.begin(), tracks_.end(), [](const ChdTrack& track) {
    return track.subtype != "NONE" || (track.pregap_held && track.pregap_subtype != "NONE");
  });
}

// False when KeepPrints was not called (printed_ is then empty), when n is past the map, or when
// LoadHunks has not yet decoded the hunk without an error.
bool ChdImage::PrintOf(uint32_t n, uint64_t* print) const {
  if (n >= printed_.size() || !printed_[n]) return false;
  *print = prints_[n];
  return true;
}

// Throws and never returns, so the code after a failed check may rely on the condition without a
// branch of its own.
void ChdImage::Damaged(const std::string& what) const {
  throw EDiscError(DiscFault::BadInput, name_ + ": " + what);
}

ChdImage::ChdImage(std::unique_ptr<TFileStreamMy> file, const std::string& name, Children children)
    : file_(std::move(file)), name_(name) {
  file_size_ = file_->Size();
  uint8_t header[kHeaderSize] = {};
  if (file_size_ < 16) Damaged("not a CHD file (too short for its header)");
  file_->SetPosition(0);
  // The first 16 bytes hold the tag, the header's length and the version. They are judged before
  // the full 124 are read, so that a CHD of another version is named as such and not called too
  // short.
  file_->ReadExact(header, 16);
  if (std::memcmp(header, kTag, 8) != 0) Damaged("not a CHD file (no \"MComprHD\" tag)");
  const uint64_t version = Be(header + 12, 4);
  if (version != 5)
    Damaged("a CHD of version " + std::to_string(version) + ": only version 5 is read");
  if (Be(header + 8, 4) != kHeaderSize || file_size_ < static_cast<int64_t>(kHeaderSize))
    Damaged("its header's length is not the 124 bytes of version 5");
  file_->SetPosition(0);
  file_->ReadExact(header, kHeaderSize);
  // A codec that cannot be read is refused at opening, whether or not a hunk uses it, rather than
  // in the middle of a later read.
  for (size_t i = 0; i < 4; ++i) {
    compressors_[i] = static_cast<uint32_t>(Be(header + 16 + 4 * i, 4));
    const ChdCodec codec = ChdCodecOf(compressors_[i]);
    if (codec == ChdCodec::Other)
      Damaged("its codec " + FourCcName(compressors_[i]) +
              " is not read (cdlz, cdzl, cdzs, cdfl, lzma, zlib, zstd, huff and flac are)");
  }
  logical_bytes_ = Be(header + 32, 8);
  const uint64_t map_offset = Be(header + 40, 8), meta_offset = Be(header + 48, 8);
  hunk_bytes_ = static_cast<uint32_t>(Be(header + 56, 4));
  const uint64_t unit_bytes = Be(header + 60, 4);
  sha1_ = HexOf(header + 84, 20);
  const bool child = std::any_of(header + 104, header + 124, [](uint8_t b) { return b != 0; });
  // The zero tests must stand before the remainder, which would divide by zero. Whole units in a
  // hunk are needed because places in a parent are counted in units.
  if (hunk_bytes_ == 0 || hunk_bytes_ > kMaxHunkBytes || unit_bytes == 0 ||
      hunk_bytes_ % unit_bytes != 0)
    Damaged("a hunk of " + std::to_string(hunk_bytes_) + " bytes in units of " +
            std::to_string(unit_bytes) + " (at most " + std::to_string(kMaxHunkBytes) + ")");
  unit_bytes_ = static_cast<uint32_t>(unit_bytes);
  // An uncompressed map holds just a place in this file or 0 for zeros; it has no way to point
  // into a parent.
  if (child && compressors_[0] == 0)
    Damaged("a child of a parent CHD whose map is not compressed: it has no hunk of its parent");
  // Rounded up, so a last hunk that is partly filled counts: 100000 bytes in hunks of 19584 make 6
  // hunks, the sixth holding the last 2080 bytes.
  const uint64_t hunks = (logical_bytes_ + hunk_bytes_ - 1) / hunk_bytes_;
  if (hunks > kMaxHunks)
    Damaged("a header that claims " + std::to_string(logical_bytes_) + " bytes in " +
            std::to_string(hunks) + " hunks (at most " + std::to_string(kMaxHunks) + ")");
  // ReadMap takes the number of hunks from the size of map_, so it must be set first.
  map_.resize(static_cast<size_t>(hunks));
  ReadMap(map_offset);
  ReadTracks(meta_offset);
  const bool takes_parent = std::any_of(
      map_.begin(), map_.end(), [](const MapEntry& entry) { return entry.type == kParent; });
  if (takes_parent && !child) Damaged("its map points into a parent CHD, which it has not");
  // Comes after ReadMap because it checks the kParent entries against the parent's size. A child
  // needs its parent even if no entry of its map points there.
  if (child) OpenParent(HexOf(header + 104, 20), std::move(children));
}

void ChdImage::OpenParent(const std::string& wanted, Children children) {
  // A child may hold the same bytes as its parent, and so have its SHA-1:
  // a loop is told by the files, each opened once along the chain.
  children.insert(children.begin(), {file_->id(), sha1_});
  // The list already includes this image, so it counts the images on the chain that ask for a
  // parent.
  if (children.size() > static_cast<size_t>(kMaxChdParents))
    Damaged("more than " + std::to_string(kMaxChdParents) + " parents deep");
  // The parents given first, then the CHDs beside it, by name.
  std::vector<std::string> candidates = GivenParents();
  const std::string folder = FolderOf(name_);
  std::vector<std::string> beside = NamesInFolder(
      folder, [](const std::string& one) { return ExtensionOf(one) == ".chd"; },
      kMaxParentCandidates);
  std::sort(beside.begin(), beside.end());
  for (const std::string& one : beside) candidates.push_back(InFolder(folder, one));
  bool looped = false;
  for (const std::string& candidate : candidates) {
    FileId id;
    if (!FileIdOf(candidate, &id)) continue;
    // A file of the chain (open already) is known by the SHA-1 it has.
    const auto on_chain = std::find_if(children.begin(), children.end(),
                                       [&](const auto& link) { return link.first == id; });
    // Opening a file of the chain again would never end, so it is passed over. If it has the SHA-1
    // sought, the loop is only noted: a later candidate with the same SHA-1 may still be the
    // parent. This image itself does not count as a loop, as it is found simply by lying in its
    // own folder.
    if (on_chain != children.end()) {
      looped = looped || (id != file_->id() && on_chain->second == wanted);
      continue;
    }
    // Reads just the candidate's header, so a folder of many CHDs costs little; the one that
    // matches is then opened whole, and its constructor looks for its own parent in turn.
    if (HeaderSha1(candidate) != wanted) continue;
    parent_ = std::make_unique<ChdImage>(OpenImageFile(candidate, false, ""), candidate, children);
    break;
  }
  if (!parent_ && looped)
    Damaged("its parents make a loop: the parent it names (SHA-1 " + wanted +
            ") is a child of its own");
  if (!parent_)
    Damaged("it is a child of a parent CHD of SHA-1 " + wanted +
            (GivenParents().empty() ? ", which is not beside it"
                                    : ", which none of the --parent files is, nor one beside it") +
            ": give it with --parent FILE");
  // Places in the parent are counted in this image's units, so both must agree on the unit. The
  // hunk sizes may differ, as ReadLogical reads across the parent's hunks.
  if (parent_->unit_bytes_ != unit_bytes_)
    Damaged("its parent " + parent_->name_ + " is of units of " +
            std::to_string(parent_->unit_bytes_) + " bytes, it of " + std::to_string(unit_bytes_));
  // Counts whole hunks, so the rest of the parent's last hunk past its logical end may be pointed
  // at too.
  const uint64_t parent_units =
      uint64_t{parent_->hunk_count()} * parent_->hunk_bytes_ / unit_bytes_;
  // The first test keeps the subtraction from wrapping below zero. With hunks of 8 units and a
  // parent of 80, unit 72 is the last that passes (80 - 72 = 8); 73 would need a unit the parent
  // has not.
  for (size_t h = 0; h < map_.size(); ++h)
    if (map_[h].type == kParent && (map_[h].offset > parent_units ||
                                    parent_units - map_[h].offset < hunk_bytes_ / unit_bytes_))
      Damaged("hunk " + std::to_string(h) + " of the map is unit " +
              std::to_string(map_[h].offset) + " of its parent, which has " +
              std::to_string(parent_units));
}

// Goes hunk by hunk, and bytes past the last hunk read as zeros. With hunks of 4096 bytes, 200
// bytes at 4000 are 96 from the end of hunk 0 and 104 from the start of hunk 1. Each piece is
// copied at once because the next HunkAt may replace the buffer it points into.
void ChdImage::ReadLogical(uint64_t at, uint64_t count, uint8_t* bytes) {
  while (count > 0) {
    const uint64_t hunk = at / hunk_bytes_, skip = at % hunk_bytes_;
    const uint64_t n = std::min<uint64_t>(count, hunk_bytes_ - skip);
    if (hunk >= map_.size())
      std::memset(bytes, 0, static_cast<size_t>(n));
    else
      std::memcpy(bytes, HunkAt(static_cast<int64_t>(hunk)) + skip, static_cast<size_t>(n));
    bytes += n;
    at += n;
    count -= n;
  }
}

// The packed map is one bit stream: its Huffman code, then the kinds of all hunks, then the
// lengths, places and CRCs of the hunks in order. Hence one pass over map_ for the kinds and a
// second for the fields. A third resolves copies and checks places against the file's size.
void ChdImage::ReadMap(uint64_t map_offset) {
  const uint64_t hunks = map_.size();
  // Subtracts instead of adding offset and length, since a sum of two large values from the file
  // could wrap round and seem to fit.
  const auto inside = [&](uint64_t offset, uint64_t length) {
    return offset <= static_cast<uint64_t>(file_size_) &&
           length <= static_cast<uint64_t>(file_size_) - offset;
  };
  if (compressors_[0] == 0) {
    // Not compressed: a hunk's place in hunks, 0 for a hunk of zeros.
    if (!inside(map_offset, hunks * 4)) Damaged("its map passes the file's end");
    std::vector<uint8_t> raw(static_cast<size_t>(hunks * 4));
    file_->SetPosition(static_cast<int64_t>(map_offset));
    file_->ReadExact(raw.data(), static_cast<int64_t>(raw.size()));
    for (uint64_t h = 0; h < hunks; ++h) {
      // A place of 3 in hunks of 4096 bytes is byte 12288. This form of the map has no CRCs, which
      // is why Decode checks none when compressors_[0] is 0.
      const uint64_t place = Be(raw.data() + 4 * h, 4) * hunk_bytes_;
      MapEntry& entry = map_[h];
      entry.type = place == 0 ? kZeros : kNone;
      entry.offset = place;
      entry.length = hunk_bytes_;
      if (place != 0 && !inside(place, hunk_bytes_))
        Damaged("hunk " + std::to_string(h) + " lies past the file's end");
    }
    return;
  }
  uint8_t head[16];
  if (!inside(map_offset, 16)) Damaged("its map passes the file's end");
  file_->SetPosition(static_cast<int64_t>(map_offset));
  file_->ReadExact(head, 16);
  // The map's header: 4 bytes of packed length, 6 of the first hunk's place, 2 of CRC, then the
  // bit widths of the length, self and parent fields. The packed map follows directly, so it is
  // read without seeking again.
  const uint64_t map_bytes = Be(head, 4), first = Be(head + 4, 6);
  const uint16_t map_crc = static_cast<uint16_t>(Be(head + 10, 2));
  const int length_bits = head[12], self_bits = head[13], parent_bits = head[14];
  // A length of at most 24 bits fits the 3 bytes it has in the record the map's CRC is taken over.
  if (!inside(map_offset + 16, map_bytes) || length_bits > 24 || self_bits > 32 || parent_bits > 32)
    Damaged("its map header (at byte " + std::to_string(map_offset) + ") is out of range");
  std::vector<uint8_t> packed(static_cast<size_t>(map_bytes));
  file_->ReadExact(packed.data(), static_cast<int64_t>(packed.size()));
  ChdBits bits(packed.data(), packed.size());
  ChdHuffman code(16, 8);
  if (!code.ImportRuns(bits)) Damaged("its map's code is damaged");
  // Runs repeat the last kind that was named outright; a run at the very start repeats codec slot
  // 0.
  uint8_t last = 0;
  int64_t repeat = 0;
  for (MapEntry& entry : map_) {
    if (repeat > 0) {
      entry.type = last;
      --repeat;
      continue;
    }
    const int symbol = code.Decode(bits);
    if (symbol < 0) Damaged("its map is damaged");
    if (symbol == kRleSmall) {
      entry.type = last;
      // The entry at hand takes the kind too, so a value of 5 makes 8 hunks of it: this one and 7
      // more.
      repeat = 2 + code.Decode(bits);
    } else if (symbol == kRleLarge) {
      entry.type = last;
      // The large form goes on where the small one stops, at 18 hunks. Digits 1 and 2 give 2 + 16
      // + 16 + 2 = 36 more hunks after this one. The two digits are decoded in separate statements
      // because the high one comes first in the stream, and C++ does not fix the order of operands
      // within one sum.
      repeat = 2 + 16 + (int64_t{code.Decode(bits)} << 4);
      repeat += code.Decode(bits);
    } else {
      entry.type = last = static_cast<uint8_t>(symbol);
    }
  }
  // Stored hunks lie in the file in map order from `first`, so the map holds only their lengths
  // and the place is a running sum. Copies and parent hunks take no room and leave it as it is.
  uint64_t offset = first, last_self = 0, last_parent = 0;
  uint16_t crc = 0xFFFF;
  for (uint64_t h = 0; h < hunks; ++h) {
    MapEntry& entry = map_[h];
    entry.offset = offset;
    const std::string where = "hunk " + std::to_string(h) + " of the map";
    switch (entry.type) {
      case kCodec0:
      case kCodec0 + 1:
      case kCodec0 + 2:
      case kCodec0 + 3:
        if (compressors_[entry.type] == 0) Damaged(where + " names a codec the header has not");
        entry.length = bits.Read(length_bits);
        // Compressed, a hunk is smaller than it is whole: what a read of a
        // run of hunks holds stays bounded.
        if (entry.length > 2 * hunk_bytes_)
          Damaged(where + " claims " + std::to_string(entry.length) +
                  " stored bytes for a hunk of " + std::to_string(hunk_bytes_));
        offset += entry.length;
        entry.crc = static_cast<uint16_t>(bits.Read(16));
        break;
      case kNone:
        entry.length = hunk_bytes_;
        offset += hunk_bytes_;
        entry.crc = static_cast<uint16_t>(bits.Read(16));
        break;
      // For a copy, offset is a hunk number until the last pass. A kSelf that reads 10, then a
      // kSelf1, then a kSelf0 name hunks 10, 11 and 11.
      case kSelf: entry.offset = last_self = bits.Read(self_bits); break;
      case kSelf1: ++last_self; [[fallthrough]];
      case kSelf0:
        entry.type = kSelf;
        entry.offset = last_self;
        break;
      // The parent's units from which its bytes are the hunk's (checked
      // against the parent once it is open).
      case kParent: entry.offset = last_parent = bits.Read(parent_bits); break;
      case kParentSelf:
        entry.type = kParent;
        // The same place in the parent as in this image: hunk 5 of 19584 bytes in units of 2448
        // begins at unit 40. A kParent1 after it moves on by one hunk, to unit 48.
        entry.offset = last_parent = h * hunk_bytes_ / unit_bytes_;
        break;
      case kParent1: last_parent += hunk_bytes_ / unit_bytes_; [[fallthrough]];
      case kParent0:
        entry.type = kParent;
        entry.offset = last_parent;
        break;
      default: Damaged(where + " has an unknown kind " + std::to_string(entry.type));
    }
    if (bits.overrun) Damaged("its map ends before its hunks do");
    // The map's CRC is over each hunk's 12 bytes as the map holds them.
    uint8_t raw[12] = {entry.type,
                       static_cast<uint8_t>(entry.length >> 16),
                       static_cast<uint8_t>(entry.length >> 8),
                       static_cast<uint8_t>(entry.length),
                       static_cast<uint8_t>(entry.offset >> 40),
                       static_cast<uint8_t>(entry.offset >> 32),
                       static_cast<uint8_t>(entry.offset >> 24),
                       static_cast<uint8_t>(entry.offset >> 16),
                       static_cast<uint8_t>(entry.offset >> 8),
                       static_cast<uint8_t>(entry.offset),
                       static_cast<uint8_t>(entry.crc >> 8),
                       static_cast<uint8_t>(entry.crc)};
    // Taken after the shorthand kinds have become kSelf or kParent, and before the pass below
    // overwrites the kSelf entries; in either other order the sum would not match.
    crc = ChdCrc16(crc, raw, sizeof raw);
  }
  if (crc != map_crc) Damaged("its map does not give the CRC its header holds");
  // Runs from the front, so the entry a copy names is already resolved when it is reached.
  for (uint64_t h = 0; h < hunks; ++h) {
    MapEntry& entry = map_[h];
    if (entry.type == kSelf) {
      // A copy of a hunk before it, which is itself no copy: one step.
      if (entry.offset >= h)
        Damaged("hunk " + std::to_string(h) + " is a copy of hunk " + std::to_string(entry.offset) +
                ", not of one before it");
      // Marked before the entry is copied, so the original and its copies alike say that their
      // stored bytes are shared.
      map_[static_cast<size_t>(entry.offset)].shared = true;
      // From here on the copy has the original's kind, place, length and CRC, and is read as if it
      // were stored itself.
      entry = map_[static_cast<size_t>(entry.offset)];
    } else if (entry.type != kParent && !inside(entry.offset, entry.length)) {
      Damaged("hunk " + std::to_string(h) + " (" + std::to_string(entry.length) +
              " bytes at byte " + std::to_string(entry.offset) + ") passes the file's end");
    }
  }
}

void ChdImage::ReadTracks(uint64_t meta_offset) {
  uint64_t at = meta_offset;
  for (int count = 0; at != 0; ++count) {
    if (count == kMaxMetadata) Damaged("more than 512 metadata entries (a loop?)");
    uint8_t head[16];
    if (at > static_cast<uint64_t>(file_size_) - 16 || file_size_ < 16)
      Damaged("a metadata entry at byte " + std::to_string(at) + " passes the file's end");
    file_->SetPosition(static_cast<int64_t>(at));
    file_->ReadExact(head, 16);
    const std::string tag(reinterpret_cast<const char*>(head), 4);
    // Byte 4 is skipped; the length is the 3 bytes after it, and `next` is the file offset of the
    // next entry, 0 at the end of the chain.
    const uint64_t length = Be(head + 5, 3), next = Be(head + 8, 8);
    if (length > kMaxMetadataBytes || length > static_cast<uint64_t>(file_size_) - at - 16)
      Damaged("the metadata entry at byte " + std::to_string(at) + " passes the file's end");
    if (tag == "DVD ") dvd_ = true;
    if (tag == "CHT2" || tag == "CHTR" || tag == "CHCD" || tag == "CHGD") {
      const bool gd = tag == "CHGD";
      if (!tracks_.empty() && gd != gd_rom_)
        Damaged("it has track metadata of both a CD and a GD-ROM");
      gd_rom_ = gd;
      if (tag == "CHCD") Damaged("CD metadata of the old binary kind (CHCD): it is not read");
      std::string text(static_cast<size_t>(length), '\0');
      file_->ReadExact(text.data(), static_cast<int64_t>(length));
      // The text is stored with a closing NUL, which would otherwise stay part of the last value.
      text = text.substr(0, text.find('\0'));
      ChdTrack track;
      int64_t number = 0, frames = 0, pregap = 0, postgap = 0, pad = 0;
      const std::string type = Field(text, "TYPE"), pregap_type = Field(text, "PGTYPE");
      TrackMode mode = TrackMode::Mode1Cooked;
      const bool known = ChdTypeMode(type, &mode);
      // CHTR entries carry no pregap or postgap, and PAD is asked of GD-ROM tracks alone; what is
      // not asked for stays 0.
      if (!Number(Field(text, "TRACK"), 99, &number) || number < 1 ||
          !Number(Field(text, "FRAMES"), 100000000, &frames) ||
          (tag != "CHTR" && (!Number(Field(text, "PREGAP"), 100000000, &pregap) ||
                             !Number(Field(text, "POSTGAP"), 100000000, &postgap))) ||
          (gd && !Number(Field(text, "PAD"), 100000000, &pad)))
        Damaged("track metadata that cannot be read: \"" + text.substr(0, 100) + "\"");
      // Tested after the numbers, so that the message can name the track.
      if (!known)
        Damaged("track " + std::to_string(number) + " of type " + type.substr(0, 20) +
                ", which is not read");
      track.number = static_cast<int>(number);
      track.mode = mode;
      track.frames = frames;
      track.pregap = pregap;
      // A pregap type that begins with V says that the pregap's frames are in the CHD and counted
      // in FRAMES. Otherwise the pregap is just a gap in the disc's addresses.
      track.pregap_held = !pregap_type.empty() && pregap_type[0] == 'V';
      track.postgap = postgap;
      track.pad = pad;
      // The subcode a track holds is kept through an edit: its kind is read.
      const std::string subtype = Field(text, "SUBTYPE"), pgsub = Field(text, "PGSUB");
      for (const std::string& kind : {subtype, pgsub})
        if (!kind.empty() && kind != "NONE" && kind != "RW" && kind != "RW_RAW")
          Damaged("track " + std::to_string(number) + " has subcode of a kind not known (" +
                  kind.substr(0, 20) + ")");
      if (!subtype.empty()) track.subtype = subtype;
      if (!pgsub.empty()) track.pregap_subtype = pgsub;
      // Keeps the sector count of LayoutOfChd, frames less held pregap less padding, from going
      // below zero.
      if ((track.pregap_held ? pregap : 0) + pad > frames)
        Damaged("track " + std::to_string(number) +
                " has a pregap and padding longer than its "
                "frames");
      tracks_.push_back(track);
    }
    at = next;
  }
  if (dvd_) {
    // A DVD's: its sectors of user data one after another, no tracks.
    if (!tracks_.empty()) Damaged("it has metadata of both a DVD and a CD");
    if (hunk_bytes_ % kDvdSector != 0 || logical_bytes_ % kDvdSector != 0)
      Damaged("a DVD of " + std::to_string(logical_bytes_) + " bytes in hunks of " +
              std::to_string(hunk_bytes_) + ": not whole sectors of 2048 bytes");
    // With frames of 2048 bytes and one track that starts at 0, Read needs no separate path for a
    // DVD.
    frame_bytes_ = kDvdSector;
    ChdTrack track;
    track.number = 1;
    track.mode = TrackMode::Mode1Cooked;
    track.frames = static_cast<int64_t>(logical_bytes_ / kDvdSector);
    tracks_.push_back(track);
    track_bin_.push_back(0);
    track_frame_.push_back(0);
    bin_size_ = static_cast<int64_t>(logical_bytes_);
    return;
  }
  // The metadata chain need not be in track order, while the positions worked out below add up
  // from track to track.
  std::sort(tracks_.begin(), tracks_.end(),
            [](const ChdTrack& a, const ChdTrack& b) { return a.number < b.number; });
  if (tracks_.empty()) Damaged("no track metadata (CHT2 for a CD, DVD for a DVD)");
  int64_t frame = 0;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    if (tracks_[t].number != static_cast<int>(t) + 1)
      Damaged("its tracks are not numbered from 1 one after another");
    // Each track gets two starts: its byte in the BIN, which leaves out subcode and padding, and
    // its frame in the CHD, which counts both the padding frames and the rounding to 4. After a
    // first audio track of 301 frames, track 2 starts at BIN byte 707952 but at CHD frame 304.
    track_bin_.push_back(bin_size_);
    track_frame_.push_back(frame);
    bin_size_ += (tracks_[t].frames - tracks_[t].pad) * SectorSizeOf(tracks_[t].mode);
    frame += (tracks_[t].frames + kTrackPadding - 1) / kTrackPadding * kTrackPadding;
  }
  // The last track may end without its padding.
  const int64_t units = static_cast<int64_t>(logical_bytes_ / kFrame);
  if (frame - (kTrackPadding - 1) > units || track_frame_.back() + tracks_.back().frames > units ||
      hunk_bytes_ % kFrame != 0)
    Damaged("its tracks have more frames (" + std::to_string(frame) + ") than its " +
            std::to_string(units) + " hunks of whole frames hold");
}

// Moves the file's position and may read the parent, so a batch being decoded ahead must have
// ended first, as ReadHunk sees to.
std::vector<uint8_t> ChdImage::Stored(uint32_t n) {
  const MapEntry& entry = map_[n];
  if (entry.type == kZeros) return {};
  if (entry.type == kParent) {
    // A parent's hunk is stored as the parent decodes it.
    std::vector<uint8_t> stored(hunk_bytes_);
    parent_->ReadLogical(entry.offset * unit_bytes_, hunk_bytes_, stored.data());
    return stored;
  }
  std::vector<uint8_t> stored(entry.length);
  file_->SetPosition(static_cast<int64_t>(entry.offset));
  file_->ReadExact(stored.data(), static_cast<int64_t>(stored.size()));
  return stored;
}

// Gives a data error back as text ("" when all is well), since it runs on LoadHunks' threads,
// where an exception that escaped would end the program. It works from bytes already in memory and
// touches neither the file nor the parent.
std::string ChdImage::Decode(uint32_t n, const uint8_t* stored, size_t size, uint8_t* hunk,
                             ChdCoders* coders) const {
  const MapEntry& entry = map_[n];
  const std::string where = "hunk " + std::to_string(n);
  if (entry.type == kZeros) {
    std::memset(hunk, 0, hunk_bytes_);
    return {};
  }
  if (entry.type == kParent) {
    std::memcpy(hunk, stored, hunk_bytes_);  // checked by the parent's own map
    return {};
  }
  if (entry.type == kNone) {
    std::memcpy(hunk, stored, hunk_bytes_);
  } else {
    std::string error;
    if (!DecodeChdHunk(ChdCodecOf(compressors_[entry.type]), stored, size, hunk, hunk_bytes_,
                       &error, coders))
      return where + " (" + FourCcName(compressors_[entry.type]) + "): " + error;
  }
  // The CRC is of the decoded bytes, so hunks stored whole are checked by it as well.
  if (compressors_[0] != 0 && ChdCrc16(0xFFFF, hunk, hunk_bytes_) != entry.crc)
    return where + " does not give the CRC its map holds";
  return {};
}

// Goes round the cache: nothing it decodes is kept, and no print is noted.
void ChdImage::ReadHunk(uint32_t n, uint8_t* hunk) {
  WaitAhead();
  const std::vector<uint8_t> stored = Stored(n);
  const std::string error = Decode(n, stored.data(), stored.size(), hunk);
  if (!error.empty()) Damaged(error);
}

// Fetches the stored bytes of the batch on the calling thread, as the file has a single position,
// then shares out the decoding. A hunk that fails leaves its message in `errors` and does not stop
// the others.
void ChdImage::LoadHunks(int64_t first, int64_t count, Batch* into) {
  // The batch counts as empty until the last lines set `first`, so an exception on the way leaves
  // nothing that HunkAt could take for decoded hunks.
  into->first = -1;
  into->bytes.resize(static_cast<size_t>(count) * hunk_bytes_);
  std::vector<uint8_t> stored;
  std::vector<size_t> at;
  ReadStored(first, count, &stored, &at);
  into->errors.assign(static_cast<size_t>(count), std::string());
  const auto decode = [&](size_t k, ChdCoders& coders) {
    const auto n = static_cast<uint32_t>(first + static_cast<int64_t>(k));
    uint8_t* hunk = into->bytes.data() + k * hunk_bytes_;
    // Each k is handed to one thread, which writes only that hunk's bytes, message and print, so
    // no lock is needed.
    into->errors[k] = Decode(n, stored.data() + at[k], at[k + 1] - at[k], hunk, &coders);
    if (into->errors[k].empty() && !prints_.empty()) {
      prints_[n] = ChdHunkPrint(hunk, hunk_bytes_);
      printed_[n] = 1;
    }
  };
  // Threads pay off only for a batch of some size; the calling thread is
  // one of them, so that a batch decoded ahead (on a thread of its own)
  // never runs more threads than there are cores.
  const size_t workers = count < 8
                             ? 1
                             : std::min<size_t>(static_cast<size_t>(count),
                                                std::max(1u, std::thread::hardware_concurrency()));
  // Threads draw the next index from this counter rather than getting fixed shares, so a few slow
  // hunks do not hold up a whole share.
  std::atomic<size_t> next{0};
  const auto work = [&] {
    ChdCoders coders;  // this thread's, for all its hunks
    for (size_t k = next++; k < static_cast<size_t>(count); k = next++) decode(k, coders);
  };
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  into->first = first;
  into->count = count;
}

// Once this returns after being given false, no background thread is using the file, and none is
// started until it is turned on again. A batch already decoded ahead can still be used.
void ChdImage::ReadAhead(bool ahead) {
  WaitAhead();
  no_ahead_ = !ahead;
}

// Until this returns, the file, the parent and ahead_ belong to the background thread. A second
// call does nothing, as get() leaves the future without a state.
void ChdImage::WaitAhead() {
  // get() throws what the decoding threw; the batch then stays unused
  // (LoadHunks marks it whole only at its end).
  if (ahead_done_.valid()) ahead_done_.get();
}

// The thread uses members declared after the future: it is waited for
// first.  A failure of work that no read asks for any more is dropped.
ChdImage::~ChdImage() {
  if (ahead_done_.valid()) ahead_done_.wait();
}

void ChdImage::ReadStored(int64_t first, int64_t count, std::vector<uint8_t>* bytes,
                          std::vector<size_t>* offsets) {
  // Each run of hunks that lie one after another in the file read at once.
  std::vector<size_t>& at = *offsets;
  // Holds count + 1 offsets, so hunk k is the bytes from at[k] to at[k + 1]. Hunks of 100 bytes,
  // of zeros and of 50 bytes give 0, 100, 100, 150.
  at.assign(static_cast<size_t>(count) + 1, 0);
  for (int64_t k = 0; k < count; ++k) {
    const MapEntry& entry = map_[static_cast<size_t>(first + k)];
    at[static_cast<size_t>(k) + 1] =
        at[static_cast<size_t>(k)] + (entry.type == kZeros    ? 0
                                      : entry.type == kParent ? hunk_bytes_
                                                              : entry.length);
  }
  std::vector<uint8_t>& stored = *bytes;
  stored.resize(at.back());
  for (int64_t k = 0; k < count;) {
    const MapEntry& entry = map_[static_cast<size_t>(first + k)];
    if (entry.type == kParent) {
      // Its bytes as the parent decodes them (on this thread: the parent is
      // read by one at a time).
      parent_->ReadLogical(entry.offset * unit_bytes_, hunk_bytes_,
                           stored.data() + at[static_cast<size_t>(k)]);
      ++k;
      continue;
    }
    int64_t end = k + 1;
    // A run goes on while each hunk begins where the one before ends: 300 bytes at 1000 are joined
    // by a hunk at 1300. A copy usually points back to an earlier place and so ends the run.
    while (end < count && entry.type != kZeros) {
      const MapEntry& last = map_[static_cast<size_t>(first + end - 1)];
      const MapEntry& next = map_[static_cast<size_t>(first + end)];
      if (next.type == kZeros || next.type == kParent || next.offset != last.offset + last.length)
        break;
      ++end;
    }
    const size_t run = at[static_cast<size_t>(end)] - at[static_cast<size_t>(k)];
    if (entry.type != kZeros && run > 0) {
      file_->SetPosition(static_cast<int64_t>(entry.offset));
      file_->ReadExact(stored.data() + at[static_cast<size_t>(k)], static_cast<int64_t>(run));
    }
    k = end;
  }
}

bool ChdImage::StoredKind(uint32_t n, StoredAs* stored) const {
  const MapEntry& entry = map_[n];
  // Hunks of a parent, hunks of zeros and those of an uncompressed map have no stored form with a
  // CRC in this file to tell of.
  if (compressors_[0] == 0 || entry.type > kNone) return false;
  // Codec 0 stands for a hunk stored whole.
  stored->codec = entry.type == kNone ? 0 : compressors_[entry.type];
  stored->crc = entry.crc;
  stored->place = entry.offset;
  stored->shared = entry.shared;
  return true;
}

// The pointer is into cache_ and holds only until the next call, which may swap or refill the
// batch. It covers one hunk; the bytes after it may not be there.
const uint8_t* ChdImage::HunkAt(int64_t hunk) {
  if (cache_.first < 0 || hunk < cache_.first || hunk >= cache_.first + cache_.count) {
    // A run of reads that goes on from the last, hunk after hunk (a file's
    // bytes, a convert), decodes ever more hunks at a time, on every core,
    // and the batch after them ahead; a read here and there decodes only
    // its own hunk, or finds it among those decoded lately.
    const bool goes_on = cache_.first >= 0 && hunk == cache_.first + cache_.count;
    // Counts the times a read leaves the cached batch for the hunk right after it, not the reads
    // themselves. Starting at hunk 10, the streak is 0 there and reaches 4 at hunk 14, where
    // batches begin.
    streak_ = goes_on ? streak_ + 1 : 0;
    const bool sequential = streak_ >= kSequentialAfter;
    // Must come before ahead_ is looked at below and before the file is read.
    WaitAhead();
    // Hunks of 19584 bytes allow 428 in 8 MiB, those of 4096 are held to 512, and those of 1 MiB
    // to 8.
    const int64_t most = std::clamp<int64_t>(kMaxCacheBytes / hunk_bytes_, 1, kMaxBatch);
    // Twice the larger of the last batches: a run in a newly opened image goes 2, 4, 8 and so on
    // up to `most`, so that a short run wastes little decoding.
    const int64_t batch =
        sequential ? std::min(most, std::max<int64_t>(2, std::max(cache_.count, ahead_.count) * 2))
                   : 1;
    // Hunks decoded singly are kept for reads that jump about; larger batches are not, as they
    // would take far more memory.
    if (cache_.count == 1) {
      recent_.push_back(std::move(cache_));
      if (static_cast<int64_t>(recent_.size()) > kRecentHunks) recent_.pop_front();
      cache_ = Batch();
    }
    // Searched after the list was changed, since pop_front may drop the very batch an earlier
    // search had found.
    const auto held = std::find_if(recent_.begin(), recent_.end(),
                                   [hunk](const Batch& one) { return one.first == hunk; });
    if (ahead_.first == hunk) {
      std::swap(cache_, ahead_);
    } else if (batch == 1 && held != recent_.end()) {
      cache_ = std::move(*held);
      recent_.erase(held);
    } else {
      LoadHunks(hunk, std::min<int64_t>(batch, static_cast<int64_t>(map_.size()) - hunk), &cache_);
    }
    // Whatever is in ahead_ now is either the old cache swapped out or a batch the reads did not
    // go on to; neither may be matched later.
    ahead_.first = -1;
    const int64_t next = cache_.first + cache_.count;
    if (sequential && !no_ahead_ && next < static_cast<int64_t>(map_.size())) {
      const int64_t ahead = std::min<int64_t>(batch, static_cast<int64_t>(map_.size()) - next);
      ahead_done_ =
          std::async(std::launch::async, [this, next, ahead] { LoadHunks(next, ahead, &ahead_); });
    }
  }
  // A damaged hunk in a batch fails just the reads that reach it, so its good neighbours can still
  // be read.
  const std::string& error = cache_.errors[static_cast<size_t>(hunk - cache_.first)];
  if (!error.empty()) Damaged(error);
  return cache_.bytes.data() + static_cast<size_t>(hunk - cache_.first) * hunk_bytes_;
}

// Takes positions in the BIN, not in the CHD, and copies at most one sector a round. `at` must not
// be negative, and the range must end within the BIN.
void ChdImage::Read(int64_t at, int64_t count, uint8_t* bytes) {
  while (count > 0) {
    // The last track that starts at or before `at`. Where an empty track shares its start with the
    // next one, this picks the later, which has the bytes.
    size_t t = static_cast<size_t>(std::upper_bound(track_bin_.begin(), track_bin_.end(), at) -
                                   track_bin_.begin() - 1);
    const int64_t size = SectorSizeOf(tracks_[t].mode);
    // With track 2 at BIN byte 707952 and CHD frame 304, byte 712666 is 4714 bytes into the track:
    // sector 2, byte 10. That is frame 306, which is the third frame of hunk 38 when hunks have 8
    // frames.
    const int64_t within = at - track_bin_[t], k = within / size, skip = within % size;
    const int64_t frame_byte = (track_frame_[t] + k) * frame_bytes_;
    // ReadTracks made sure that a hunk is a whole number of frames, so the sector cannot run over
    // into the next hunk.
    const uint8_t* sector = HunkAt(frame_byte / hunk_bytes_) + frame_byte % hunk_bytes_;
    const int64_t n = std::min(count, size - skip);
    // The swap goes by the position in the sector and not by i, so a read that begins in the
    // middle of a sample is right too: from byte 3 it takes bytes 2, 5, 4.
    if (tracks_[t].mode == TrackMode::Audio) {
      // CHD keeps samples big-endian; a BIN holds them little-endian.
      for (int64_t i = 0; i < n; ++i) bytes[i] = sector[(skip + i) ^ 1];
    } else {
      std::memcpy(bytes, sector + skip, static_cast<size_t>(n));
    }
    bytes += n;
    at += n;
    count -= n;
  }
}

// `frame` counts the CHD's own frames, padding included, so it is neither a BIN sector nor a disc
// address. The subcode is the 96 bytes after the frame's 2352 of sector. A DVD and frames past the
// end give zeros.
void ChdImage::ReadSubcode(int64_t frame, int64_t count, uint8_t* subcode) {
  for (int64_t f = frame; f < frame + count; ++f, subcode += kSubcodeBytes) {
    const int64_t byte = f * frame_bytes_;
    if (dvd_ || byte >= static_cast<int64_t>(logical_bytes_)) {
      std::memset(subcode, 0, kSubcodeBytes);
      continue;
    }
    std::memcpy(subcode, HunkAt(byte / hunk_bytes_) + byte % hunk_bytes_ + kRawSectorSize,
                kSubcodeBytes);
  }
}

namespace {

// The tracks of a CHD: the BIN it reads as holds them one after another, a
// pregap the CHD holds before INDEX 01, one it does not as a gap of the
// disc's addresses.
DiscLayout LayoutOfChd(const std::string& image) {
  // Opening the image reads its map and finds its parents, so a damaged map or a lacking parent is
  // reported here, before a sector is read.
  ChdImage chd(OpenImageFile(image, false, ""), image);
  DiscLayout layout;
  // A GD-ROM's file system is read as a GDI's is: at the disc's own LBAs.
  layout.kind = chd.gd_rom() ? ImageKind::Gdi : ImageKind::Chd;
  layout.dvd = chd.dvd();
  int64_t byte = 0, lba = 0;
  for (const ChdTrack& one : chd.tracks()) {
    const int64_t size = SectorSizeOf(one.mode);
    Track placed;
    placed.number = one.number;
    placed.mode = one.mode;
    placed.file = image;
    placed.coding = FileCoding::Chd;
    // Take a track 2 of 500 frames after 1000 frames of 2352 bytes, with a pregap of 150. Held, it
    // starts at LBA 1150 and byte 2704800 with 350 sectors. Not held, it starts at LBA 1150 too,
    // but at byte 2352000 with 500 sectors.
    const int64_t held = one.pregap_held ? one.pregap : 0;
    if (!one.pregap_held) lba += one.pregap;
    placed.first_lba = lba + held;
    placed.offset = byte + held * size;
    placed.sectors = one.frames - held - one.pad;
    placed.postgap = one.postgap;
    placed.index0 = one.pregap_held;
    // Padding frames take up disc addresses but are not in the BIN, so `lba` counts them and
    // `byte` does not. This has to agree with how ReadTracks adds up track_bin_, or the offsets
    // would point into the wrong track.
    lba += one.frames + one.postgap;
    byte += (one.frames - one.pad) * size;
    layout.tracks.push_back(placed);
  }
  chd.file().Release();
  return layout;
}

}  // namespace

// An image without the tag gives nullopt; one that has the tag but is damaged throws instead.
std::optional<DiscLayout> ReadChdLayout(ImageProbe& probe) {
  if (!LooksLikeChd(probe.head)) return std::nullopt;
  probe.file->Release();
  return LayoutOfChd(probe.image);
}
