#include "ls/iso_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int64_t kFirstDescriptor = 16;
// How many sectors from 16 on may hold volume descriptors before the
// reader stops looking for a terminator.
constexpr int64_t kMaxDescriptors = 256;
constexpr size_t kBlock = static_cast<size_t>(kIsoBlockSize);

// A volume descriptor's fields.
constexpr uint8_t kPrimaryVolume = 1, kSupplementaryVolume = 2, kTerminator = 255;
constexpr size_t kEscapeSequences = 88, kLogicalBlockSize = 128, kRootRecord = 156;

// A directory record's fields.
constexpr size_t kXarLength = 1, kExtent = 2, kDataLength = 10, kFlags = 25, kNameLength = 32,
                 kName = 33, kMinRecord = 34;
constexpr uint8_t kDirectoryFlag = 0x02, kMultiExtentFlag = 0x80;

// The CD-ROM XA system use field that follows a record's name, and its
// attribute bits.
constexpr size_t kXaFieldSize = 14, kXaAttributes = 4, kXaSignature = 6;
constexpr uint16_t kXaForm1 = 0x0800, kXaForm2 = 0x1000, kXaAudio = 0x4000;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One directory record, checked.
struct Record {
  int64_t lba = 0;  // where the data starts
  int64_t size = 0;
  uint8_t flags = 0;
  const uint8_t* name = nullptr;
  size_t name_length = 0;
  FileForm form = FileForm::Data;
  bool dot = false;  // the directory's own record or its parent's
};

// Reads the record at `bytes`, of which `room` are inside its sector and
// `left` inside its directory.  Returns what is wrong with it, or nothing.
std::string ParseRecord(const uint8_t* bytes, size_t room, size_t left, Record* record) {
  const size_t length = bytes[0];
  const std::string what = "a record of " + std::to_string(length) + " bytes ";
  if (length < kMinRecord) return what + "is too short";
  if (length > left) return what + "runs past the end of the directory (truncated)";
  if (length > room) return what + "runs past the end of its sector";
  record->name_length = bytes[kNameLength];
  if (record->name_length == 0 || kName + record->name_length > length)
    return "a record's name of " + std::to_string(record->name_length) +
           " bytes does not fit its record";
  record->name = bytes + kName;
  record->dot = record->name_length == 1 && (record->name[0] == 0 || record->name[0] == 1);
  record->lba = static_cast<int64_t>(Le32(bytes + kExtent)) + bytes[kXarLength];
  record->size = Le32(bytes + kDataLength);
  record->flags = bytes[kFlags];
  // The system use area starts after the name and, for an even name
  // length, one byte of padding.
  const size_t system_use = kName + record->name_length + (record->name_length % 2 == 0 ? 1 : 0);
  if (system_use + kXaFieldSize <= length &&
      std::memcmp(bytes + system_use + kXaSignature, "XA", 2) == 0) {
    const uint16_t attributes = Be16(bytes + system_use + kXaAttributes);
    if (attributes & kXaAudio)
      record->form = FileForm::Audio;
    else if (attributes & kXaForm2)
      record->form = FileForm::Form2;
    else if (attributes & kXaForm1)
      record->form = FileForm::Form1;
  }
  return {};
}

void AppendEscaped(std::string* out, uint32_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(code));
  *out += text;
}

bool NeedsEscape(uint32_t code) { return code < 0x20 || code == 0x7F || code == '/'; }

std::string ShowIsoName(const uint8_t* name, size_t length) {
  std::string shown;
  for (size_t i = 0; i < length; ++i) {
    if (NeedsEscape(name[i]))
      AppendEscaped(&shown, name[i]);
    else
      shown += static_cast<char>(name[i]);
  }
  return shown;
}

void AppendUtf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | code >> 6);
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | code >> 12);
    *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | code >> 18);
    *out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A Joliet name is big-endian UCS-2 (UTF-16 where surrogate pairs occur);
// shown as UTF-8, a lone surrogate as U+FFFD and an odd last byte dropped.
std::string ShowJolietName(const uint8_t* name, size_t length) {
  std::string shown;
  const size_t units = length / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = Be16(name + 2 * i);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units) {
      const uint32_t low = Be16(name + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    if (NeedsEscape(code))
      AppendEscaped(&shown, code);
    else
      AppendUtf8(&shown, code);
  }
  return shown;
}

// A directory being read: where it is and how far.
struct Directory {
  std::string path;  // "" for the root
  int64_t lba = 0, size = 0;
  int64_t at = 0;  // the next record's byte in the directory
};

class TreeReader {
 public:
  TreeReader(BlockSource& source, NameSet names)
      : source_(source), names_(names), blocks_(source.BlockCount()) {}

  void List(const FileVisitor& visit) {
    const Directory root = FindRoot();
    Claim(root);
    std::vector<Directory> open{root};
    while (!open.empty()) {
      Directory& directory = open.back();
      if (directory.at >= directory.size) {
        if (!extents_.empty()) Fail(directory, "a multi-extent file has no final extent");
        open.pop_back();
        continue;
      }
      const size_t within = static_cast<size_t>(directory.at % kIsoBlockSize);
      const uint8_t* block = Block(directory.lba + directory.at / kIsoBlockSize);
      if (block[within] == 0) {  // the rest of the sector is padding
        directory.at += static_cast<int64_t>(kBlock - within);
        continue;
      }
      Record record;
      const std::string fault =
          ParseRecord(block + within, kBlock - within,
                      static_cast<size_t>(directory.size - directory.at), &record);
      if (!fault.empty()) Fail(directory, fault);
      directory.at += block[within];
      if (record.dot) continue;
      const std::string path = directory.path + "/" + Name(record);
      if (record.flags & kDirectoryFlag) {
        Directory child = Enter(directory, record, path, static_cast<int>(open.size()));
        open.push_back(std::move(child));
        continue;
      }
      CheckInside(path, record);
      IsoFile file{path, record.lba, record.size, record.form};
      if (!extents_.empty() && extents_.front().path != path)
        Fail(directory, "a multi-extent file has no final extent");
      extents_.push_back(std::move(file));
      if (record.flags & kMultiExtentFlag) continue;
      if (!VisitExtents(visit)) return;
    }
  }

 private:
  // The root directory of the chosen volume.
  Directory FindRoot() {
    if (blocks_ <= kFirstDescriptor)
      throw EIsoError("not an ISO 9660 image: " + std::to_string(blocks_) +
                      " sectors, too few for a volume descriptor at sector 16");
    uint8_t primary[kBlock], joliet[kBlock];
    bool have_primary = false, have_joliet = false;
    for (int64_t lba = kFirstDescriptor;
         lba < blocks_ && lba < kFirstDescriptor + kMaxDescriptors; ++lba) {
      const uint8_t* descriptor = Block(lba);
      if (std::memcmp(descriptor + 1, "CD001", 5) != 0) {
        if (lba == kFirstDescriptor)
          throw EIsoError("not an ISO 9660 image: no volume descriptor at sector 16");
        break;
      }
      if (descriptor[0] == kTerminator) break;
      if (descriptor[0] == kPrimaryVolume && !have_primary) {
        std::memcpy(primary, descriptor, kBlock);
        have_primary = true;
      }
      if (descriptor[0] == kSupplementaryVolume && !have_joliet && IsJoliet(descriptor)) {
        std::memcpy(joliet, descriptor, kBlock);
        have_joliet = true;
      }
    }
    if (!have_primary) throw EIsoError("not an ISO 9660 image: no primary volume descriptor");
    if (names_ == NameSet::Joliet && !have_joliet)
      throw EIsoError("the image has no Joliet volume descriptor");
    const uint8_t* volume = names_ == NameSet::Joliet ? joliet : primary;
    const uint16_t block_size = Le16(volume + kLogicalBlockSize);
    if (block_size != kIsoBlockSize)
      throw EIsoError("logical block size " + std::to_string(block_size) +
                      " is not supported (only 2048)");
    Record record;
    const std::string fault = ParseRecord(volume + kRootRecord, kMinRecord, kMinRecord, &record);
    if (!fault.empty()) throw EIsoError("bad root directory record: " + fault);
    if (!(record.flags & kDirectoryFlag))
      throw EIsoError("bad root directory record: not a directory");
    CheckInside("the root directory", record);
    return Directory{"", record.lba, record.size};
  }

  static bool IsJoliet(const uint8_t* descriptor) {
    const uint8_t* escape = descriptor + kEscapeSequences;
    return escape[0] == 0x25 && escape[1] == 0x2F &&
           (escape[2] == 0x40 || escape[2] == 0x43 || escape[2] == 0x45);
  }

  const uint8_t* Block(int64_t lba) {
    if (lba != cached_) {
      cached_ = -1;
      source_.ReadBlock(lba, block_);
      cached_ = lba;
    }
    return block_;
  }

  std::string Name(const Record& record) const {
    return names_ == NameSet::Joliet ? ShowJolietName(record.name, record.name_length)
                                     : ShowIsoName(record.name, record.name_length);
  }

  // The directory that `record` of `parent` names, at `depth` below the
  // root, checked before it is read.
  Directory Enter(const Directory& parent, const Record& record, const std::string& path,
                  int depth) {
    if (record.flags & kMultiExtentFlag) Fail(parent, path + " is a directory in several extents");
    if (!extents_.empty()) Fail(parent, "a multi-extent file has no final extent");
    if (depth > kMaxDirectoryDepth)
      throw EIsoError(path + ": the directory tree is deeper than " +
                      std::to_string(kMaxDirectoryDepth) + " levels");
    CheckInside(path, record);
    Directory child{path, record.lba, record.size};
    Claim(child);
    return child;
  }

  // Marks the sectors of `directory` as read.  Directories never share
  // sectors, so that each sector is read as a directory once: a record that
  // leads back into the tree, or into the middle of another directory,
  // would otherwise make the walk endless or quadratic.
  void Claim(const Directory& directory) {
    const int64_t first = directory.lba;
    const int64_t end = first + std::max<int64_t>(1, (directory.size + kIsoBlockSize - 1) / kIsoBlockSize);
    auto next = claimed_.lower_bound(first);
    if (next != claimed_.end() && next->first == first)
      throw EIsoError(directory.path + ": a loop in the directory tree (the directory at LBA " +
                      std::to_string(first) + " is already listed)");
    int64_t other = -1;
    if (next != claimed_.end() && next->first < end) other = next->first;
    if (next != claimed_.begin() && std::prev(next)->second > first) other = std::prev(next)->first;
    if (other >= 0)
      throw EIsoError(directory.path + ": its extent overlaps the directory at LBA " +
                      std::to_string(other));
    claimed_.emplace(first, end);
  }

  // An empty file may point anywhere; anything else must lie in the image.
  void CheckInside(const std::string& what, const Record& record) const {
    if (record.size == 0) return;
    const int64_t sectors = (record.size + kIsoBlockSize - 1) / kIsoBlockSize;
    if (record.lba + sectors <= blocks_) return;
    throw EIsoError(what + ": its extent at LBA " + std::to_string(record.lba) + ", " +
                    std::to_string(record.size) + " bytes, lies outside the image (" +
                    std::to_string(blocks_) + " sectors)");
  }

  // Hands over the extents of the file just completed.
  bool VisitExtents(const FileVisitor& visit) {
    const int count = static_cast<int>(extents_.size());
    for (int i = 0; i < count; ++i) {
      extents_[static_cast<size_t>(i)].extent = i + 1;
      extents_[static_cast<size_t>(i)].extents = count;
    }
    const bool more = visit(extents_);
    extents_.clear();
    return more;
  }

  [[noreturn]] static void Fail(const Directory& directory, const std::string& fault) {
    throw EIsoError("directory " + (directory.path.empty() ? "/" : directory.path) + " (LBA " +
                    std::to_string(directory.lba) + "), byte " + std::to_string(directory.at) +
                    ": " + fault);
  }

  BlockSource& source_;
  const NameSet names_;
  const int64_t blocks_;
  uint8_t block_[kBlock] = {};
  int64_t cached_ = -1;
  std::map<int64_t, int64_t> claimed_;  // the directories' sectors: first -> end
  std::vector<IsoFile> extents_;  // a multi-extent file's extents so far
};

}  // namespace

void ListIsoFiles(BlockSource& source, NameSet names, const FileVisitor& visit) {
  TreeReader(source, names).List(visit);
}
