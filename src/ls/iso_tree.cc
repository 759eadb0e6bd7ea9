#include "ls/iso_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ls/file_paths.h"
#include "sector/byte_order.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kFirstDescriptor = kFirstVolumeDescriptor;
// How many sectors from 16 on may hold volume descriptors before the
// reader stops looking for a terminator.
constexpr int64_t kMaxDescriptors = 256;
constexpr size_t kBlock = static_cast<size_t>(kIsoBlockSize);

// A volume descriptor's fields.
constexpr uint8_t kPrimaryVolume = 1, kSupplementaryVolume = 2, kTerminator = 255;
constexpr size_t kEscapeSequences = 88, kLogicalBlockSize = 128;

// One directory record, checked.
struct Record {
  int64_t lba = 0;  // where the data starts
  int64_t size = 0;
  uint8_t flags = 0;
  const uint8_t* name = nullptr;
  size_t name_length = 0;
  FileForm form = FileForm::Data;
  size_t system_use = 0, length = 0;  // where the system use area starts, and the record's end
};

// Reads the record at `bytes`, of which `room` are inside its sector and
// `left` inside its directory.  Returns what is wrong with it, or nothing.
std::string ParseRecord(const uint8_t* bytes, size_t room, size_t left, Record* record) {
  const size_t length = bytes[0];
  const std::string what = "a record of " + std::to_string(length) + " bytes ";
  if (length < kMinRecordSize) return what + "is too short";
  if (length > left) return what + "runs past the end of the directory (truncated)";
  if (length > room) return what + "runs past the end of its sector";
  record->name_length = bytes[kRecordNameLengthField];
  if (record->name_length == 0 || kRecordNameField + record->name_length > length)
    return "a record's name of " + std::to_string(record->name_length) +
           " bytes does not fit its record";
  record->name = bytes + kRecordNameField;
  record->length = length;
  record->lba =
      static_cast<int64_t>(Le32(bytes + kRecordExtentField)) + bytes[kRecordXarLengthField];
  record->size = Le32(bytes + kRecordSizeField);
  record->flags = bytes[kRecordFlagsField];
  // The system use area starts after the name and, for an even name
  // length, one byte of padding.
  const size_t system_use =
      kRecordNameField + record->name_length + (record->name_length % 2 == 0 ? 1 : 0);
  record->system_use = std::min(system_use, length);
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
  char text[12];
  if (code < 0x100)
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(code));
  else
    std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(code));
  *out += text;
}

// Characters that would break the one-line, one-slash-per-level form of a
// path, or make it read otherwise than it is stored: C0 and C1 controls,
// DEL, the slash, and the bidirectional embeddings, overrides and isolates.
bool NeedsEscape(uint32_t code) {
  return code < 0x20 || code == 0x7F || code == '/' || (code >= 0x80 && code <= 0x9F) ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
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

void AppendShown(std::string* out, uint32_t code) {
  if (NeedsEscape(code))
    AppendEscaped(out, code);
  else
    AppendUtf8(out, code);
}

// A name that is "." or ".." would name another directory when the path is
// used: its dots are shown escaped.
std::string NotADotName(std::string shown) {
  if (shown == ".") return "\\x2E";
  if (shown == "..") return "\\x2E\\x2E";
  return shown;
}

// An ISO 9660 name: bytes, shown as they are but for those above.
std::string ShowIsoName(const uint8_t* name, size_t length) {
  std::string shown;
  for (size_t i = 0; i < length; ++i) {
    if (NeedsEscape(name[i]))
      AppendEscaped(&shown, name[i]);
    else
      shown += static_cast<char>(name[i]);
  }
  return NotADotName(shown);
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
    AppendShown(&shown, code);
  }
  return NotADotName(shown);
}

// Rock Ridge names and link targets are bytes, UTF-8 by convention: a valid
// sequence is one character, any other byte is shown as \xNN.  Slashes stay
// when `slashes` (a link target is a path).
std::string ShowUtf8(const std::string& bytes, bool slashes) {
  std::string shown;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const uint8_t lead = p[i];
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    uint32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      code = code << 6 | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no
    // characters.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
      length = 0;
    if (length == 0) {
      AppendEscaped(&shown, lead);
      ++i;
      continue;
    }
    if (slashes && code == '/')
      shown += '/';
    else
      AppendShown(&shown, code);
    i += length;
  }
  return shown;
}

// What the Rock Ridge entries (SUSP) of one record say.
struct RockRidge {
  bool has_name = false;
  std::string name;  // NM, as recorded
  bool link = false;
  bool device = false;  // a device, FIFO or socket
  bool has_target = false;
  std::string target;      // SL, as recorded
  bool relocated = false;  // RE: this record is the relocated directory's second place
  int64_t child = -1;      // CL: the directory this record stands for
};

// Collects the components of an SL entry (from its flags byte on) into
// `target`; *continued tells whether the last component goes on.
void AddLinkComponents(const uint8_t* data, size_t length, std::string* target, bool* continued) {
  for (size_t at = 1; at + 2 <= length;) {
    const uint8_t flags = data[at], size = data[at + 1];
    if (at + 2 + size > length) return;
    std::string part;
    if (flags & 0x08)
      part = "/";
    else if (flags & 0x02)
      part = ".";
    else if (flags & 0x04)
      part = "..";
    else
      part.assign(reinterpret_cast<const char*>(data + at + 2), size);
    if (!*continued && !target->empty() && target->back() != '/') *target += '/';
    *target += part;
    *continued = (flags & 0x01) != 0;
    at += 2 + size;
  }
}

// A directory being read: where it is and how far.
struct Directory {
  std::string path;      // "" for the root
  std::string iso_path;  // the same in ISO 9660 names
  int64_t lba = 0, size = 0;
  int64_t at = 0;     // the next record's byte in the directory
  int64_t index = 0;  // the next record's number, from 0
};

// Whether a record is a directory's "." (0) or ".." (1) record.
bool IsDotRecord(const Record& record, uint8_t which) {
  return record.name_length == 1 && record.name[0] == which;
}

class TreeReader {
 public:
  TreeReader(BlockSource& source, const ListOptions& options)
      : source_(source), options_(options), names_(options.names), blocks_(source.BlockCount()) {}

  void List(const FileVisitor& visit) {
    const Directory root = FindRoot();
    Claim(root);
    std::vector<Directory> open{root};
    while (!open.empty()) {
      Directory& directory = open.back();
      if (directory.at >= directory.size) {
        if (!extents_.empty()) Fail(directory, "a multi-extent file has no final extent");
        if (directory.index < 2) Fail(directory, "it lacks its \".\" and \"..\" records");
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
      const int64_t record_lba = directory.lba + directory.at / kIsoBlockSize;
      directory.at += block[within];
      const int64_t index = directory.index++;
      if (index < 2) {
        if (!IsDotRecord(record, static_cast<uint8_t>(index)))
          Fail(directory, index == 0 ? "its first record is not its \".\" record"
                                     : "its second record is not its \"..\" record");
        continue;
      }
      RockRidge rock;
      if (rock_ridge_) ReadRockRidge(block + within, record, &rock);
      if (rock.relocated) continue;  // listed where its CL record stands
      const std::string name = Name(record, rock);
      const std::string path = Joined(directory.path, name);
      const std::string iso_path =
          rock_ridge_ ? Joined(directory.iso_path, ShowIsoName(record.name, record.name_length))
                      : path;
      if (rock.child >= 0) {
        record.lba = rock.child;
        record.size = RelocatedSize(directory, rock.child);
        record.flags |= kRecordDirectoryFlag;
      }
      if (record.flags & kRecordDirectoryFlag) {
        Directory child = Enter(directory, record, path, static_cast<int>(open.size()));
        child.iso_path = iso_path;
        if (options_.directories) {
          IsoFile entry{path, iso_path, "", record.lba, record.size, FileForm::Directory};
          entry.record_lba = record_lba;
          entry.record_offset = static_cast<int>(within);
          if (!visit({entry})) return;
        }
        open.push_back(std::move(child));
        continue;
      }
      CheckInside(path, record);
      IsoFile file{path, iso_path, "", record.lba, record.size, record.form};
      file.record_lba = record_lba;
      file.record_offset = static_cast<int>(within);
      if (rock.link) {
        file.form = FileForm::Link;
        file.link_target = ShowUtf8(rock.target, true);
      } else if (rock.device) {
        file.form = FileForm::Device;
      }
      if (!extents_.empty() && extents_.front().path != path)
        Fail(directory, "a multi-extent file has no final extent");
      extents_.push_back(std::move(file));
      if (record.flags & kRecordMultiExtentFlag) continue;
      if (!VisitExtents(visit)) return;
    }
  }

 private:
  // `parent` + "/" + `name`, within the bound on paths.
  static std::string Joined(const std::string& parent, const std::string& name) {
    std::string path = parent + "/" + name;
    if (path.size() > kMaxPathBytes)
      throw EIsoError(IsoFault::Damaged, Abridged(path) + ": the path is longer than " +
                                             std::to_string(kMaxPathBytes) + " bytes");
    return path;
  }

  std::string Name(const Record& record, const RockRidge& rock) const {
    if (rock.has_name) return NotADotName(ShowUtf8(rock.name, false));
    if (names_ == NameSet::Joliet) return ShowJolietName(record.name, record.name_length);
    std::string name = ShowIsoName(record.name, record.name_length);
    if (drop_dot_) {
      const size_t semicolon = name.rfind(';');
      const size_t end = semicolon == std::string::npos ? name.size() : semicolon;
      if (end > 1 && name[end - 1] == '.') name.erase(end - 1, 1);
    }
    return name;
  }

  // Reads the SUSP entries of `record` (at `bytes`) and of the continuation
  // areas they lead to, at most kMaxSuspAreas areas in all.  Entries that do
  // not fit their area end it, as readers of this format do.
  void ReadRockRidge(const uint8_t* bytes, const Record& record, RockRidge* rock) {
    const size_t start = std::min(record.system_use + susp_skip_, record.length);
    std::vector<uint8_t> area(bytes + start, bytes + record.length);
    bool link_continued = false;
    for (int areas = 1;; ++areas) {
      int64_t next_block = -1;
      uint32_t next_offset = 0, next_length = 0;
      for (size_t at = 0; at + 4 <= area.size();) {
        const uint8_t* entry = area.data() + at;
        const size_t length = entry[2];
        if (length < 4 || at + length > area.size()) break;
        const uint8_t* data = entry + 4;
        const size_t size = length - 4;
        auto is = [&](const char* signature) { return std::memcmp(entry, signature, 2) == 0; };
        if (is("ST")) break;
        if (is("CE") && size >= 24) {
          next_block = Le32(data);
          next_offset = Le32(data + 8);
          next_length = Le32(data + 16);
        } else if (is("NM") && size >= 1) {
          if (!(data[0] & 0x06)) {  // neither "." nor ".."
            rock->name.append(reinterpret_cast<const char*>(data + 1), size - 1);
            rock->has_name = true;
          }
        } else if (is("SL") && size >= 1) {
          AddLinkComponents(data, size, &rock->target, &link_continued);
          rock->has_target = true;
        } else if (is("PX") && size >= 8) {
          // The POSIX file type of the mode: a link, or a node with no bytes.
          const uint32_t type = Le32(data) & 0170000;
          rock->link = type == 0120000;
          rock->device = type == 0020000 || type == 0060000 || type == 0010000 || type == 0140000;
        } else if (is("RE")) {
          rock->relocated = true;
        } else if (is("CL") && size >= 8) {
          rock->child = Le32(data);
        }
        if (rock->name.size() > kMaxPathBytes || rock->target.size() > kMaxPathBytes)
          throw EIsoError(IsoFault::Damaged, Abridged(ShowUtf8(rock->name, false)) +
                                                 ": a Rock Ridge name or link target longer than " +
                                                 std::to_string(kMaxPathBytes) + " bytes");
        at += length;
      }
      if (next_block < 0) break;
      if (areas == kMaxSuspAreas)
        throw EIsoError(IsoFault::Damaged, "a record's Rock Ridge entries continue in more than " +
                                               std::to_string(kMaxSuspAreas) + " areas");
      if (next_block >= blocks_ || next_offset > kBlock || next_length > kBlock - next_offset)
        throw EIsoError(IsoFault::Damaged,
                        "a Rock Ridge continuation area (LBA " + std::to_string(next_block) +
                            ", byte " + std::to_string(next_offset) + ", " +
                            std::to_string(next_length) + " bytes) lies outside the image");
      uint8_t continuation[kBlock];
      source_.ReadBlock(next_block, continuation);
      area.assign(continuation + next_offset, continuation + next_offset + next_length);
    }
    rock->link = rock->link || rock->has_target;
  }

  // The size of the relocated directory at `lba`, from its "." record.
  int64_t RelocatedSize(const Directory& parent, int64_t lba) {
    if (lba >= blocks_)
      Fail(parent,
           "a relocated directory at LBA " + std::to_string(lba) + " lies outside the image");
    const uint8_t* block = Block(lba);
    Record dot;
    const std::string fault = ParseRecord(block, kBlock, kBlock, &dot);
    if (!fault.empty() || !IsDotRecord(dot, 0) || !(dot.flags & kRecordDirectoryFlag))
      Fail(parent, "the relocated directory at LBA " + std::to_string(lba) +
                       " does not begin with its \".\" record");
    return dot.size;
  }

  // The root directory of the chosen volume.
  Directory FindRoot() {
    const VolumeDescriptors descriptors = ReadVolumeDescriptors(source_);
    const uint8_t *primary = nullptr, *joliet = nullptr;
    for (const std::vector<uint8_t>& descriptor : descriptors.volumes) {
      if (descriptor[0] == kPrimaryVolume && !primary) primary = descriptor.data();
      if (descriptor[0] == kSupplementaryVolume && !joliet && IsJoliet(descriptor.data()))
        joliet = descriptor.data();
    }
    if (!primary)
      throw EIsoError(IsoFault::NotIso9660, "not an ISO 9660 image: no primary volume descriptor");
    if (names_ == NameSet::Joliet && !joliet)
      throw EIsoError(IsoFault::NoJoliet, "the image has no Joliet volume descriptor");
    if (names_ == NameSet::Preferred) {
      names_ = NameSet::Automatic;
      Directory root = RootOf(primary);
      if (rock_ridge_) return root;
      if (!joliet) {
        drop_dot_ = true;
        return root;
      }
      names_ = NameSet::Joliet;
    }
    return RootOf(names_ == NameSet::Joliet ? joliet : primary);
  }

  // The root directory of `volume`, a primary or Joliet descriptor.
  Directory RootOf(const uint8_t* volume) {
    const uint16_t block_size = Le16(volume + kLogicalBlockSize);
    if (block_size != kIsoBlockSize)
      throw EIsoError(IsoFault::Damaged, "logical block size " + std::to_string(block_size) +
                                             " is not supported (only 2048)");
    Record record;
    const std::string fault =
        ParseRecord(volume + kRootRecordField, kMinRecordSize, kMinRecordSize, &record);
    if (!fault.empty()) throw EIsoError(IsoFault::Damaged, "bad root directory record: " + fault);
    if (!(record.flags & kRecordDirectoryFlag))
      throw EIsoError(IsoFault::Damaged, "bad root directory record: not a directory");
    CheckInside("the root directory", record);
    CheckDirectorySize("the root directory", record);
    if (names_ == NameSet::Automatic) FindRockRidge(record);
    return Directory{"", "", record.lba, record.size};
  }

  // Rock Ridge is in use when the root's "." record begins its system use
  // area with the SUSP "SP" entry (check bytes BE EF), which also says how
  // many bytes of every system use area to skip.
  void FindRockRidge(const Record& root) {
    if (root.size == 0) return;
    const uint8_t* block = Block(root.lba);
    Record dot;
    if (!ParseRecord(block, kBlock,
                     static_cast<size_t>(std::min<int64_t>(root.size, kIsoBlockSize)), &dot)
             .empty() ||
        !IsDotRecord(dot, 0))
      return;
    const uint8_t* sp = block + dot.system_use;
    if (dot.system_use + 7 <= dot.length && sp[0] == 'S' && sp[1] == 'P' && sp[2] >= 7 &&
        sp[4] == 0xBE && sp[5] == 0xEF) {
      rock_ridge_ = true;
      susp_skip_ = sp[6];
    }
  }

  // A directory larger than the bound is refused before it is read.
  static void CheckDirectorySize(const std::string& what, const Record& record) {
    if (record.size <= kMaxDirectoryBytes) return;
    throw EIsoError(IsoFault::Damaged, Abridged(what) + ": a directory of " +
                                           std::to_string(record.size) + " bytes, more than the " +
                                           std::to_string(kMaxDirectoryBytes >> 20) +
                                           " MiB a directory may have");
  }

  static bool IsJoliet(const uint8_t* descriptor) { return IsJolietDescriptor(descriptor); }

  const uint8_t* Block(int64_t lba) {
    if (lba != cached_) {
      cached_ = -1;
      source_.ReadBlock(lba, block_);
      cached_ = lba;
    }
    return block_;
  }

  // The directory that `record` of `parent` names, at `depth` below the
  // root, checked before it is read.
  Directory Enter(const Directory& parent, const Record& record, const std::string& path,
                  int depth) {
    if (record.flags & kRecordMultiExtentFlag)
      Fail(parent, Abridged(path) + " is a directory in several extents");
    if (!extents_.empty()) Fail(parent, "a multi-extent file has no final extent");
    if (depth > kMaxDirectoryDepth)
      throw EIsoError(IsoFault::Damaged, Abridged(path) + ": the directory tree is deeper than " +
                                             std::to_string(kMaxDirectoryDepth) + " levels");
    CheckInside(path, record);
    CheckDirectorySize(path, record);
    Directory child{path, "", record.lba, record.size};
    Claim(child);
    return child;
  }

  // Marks the sectors of `directory` as read.  Directories never share
  // sectors, so that each sector is read as a directory once: a record that
  // leads back into the tree, or into the middle of another directory,
  // would otherwise make the walk endless or quadratic.
  void Claim(const Directory& directory) {
    const int64_t first = directory.lba;
    const int64_t end =
        first + std::max<int64_t>(1, (directory.size + kIsoBlockSize - 1) / kIsoBlockSize);
    auto next = claimed_.lower_bound(first);
    if (next != claimed_.end() && next->first == first)
      throw EIsoError(IsoFault::Damaged,
                      Abridged(directory.path) +
                          ": a loop in the directory tree (the directory at LBA " +
                          std::to_string(first) + " is already listed)");
    int64_t other = -1;
    if (next != claimed_.end() && next->first < end) other = next->first;
    if (next != claimed_.begin() && std::prev(next)->second > first) other = std::prev(next)->first;
    if (other >= 0)
      throw EIsoError(IsoFault::Damaged, Abridged(directory.path) +
                                             ": its extent overlaps the directory at LBA " +
                                             std::to_string(other));
    claimed_.emplace(first, end);
  }

  // An empty file may point anywhere; anything else must lie in the image.
  void CheckInside(const std::string& what, const Record& record) const {
    if (record.size == 0) return;
    const int64_t sectors = (record.size + kIsoBlockSize - 1) / kIsoBlockSize;
    if (record.lba + sectors <= blocks_) return;
    throw EIsoError(IsoFault::Damaged,
                    Abridged(what) + ": its extent at LBA " + std::to_string(record.lba) + ", " +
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
    throw EIsoError(IsoFault::Damaged,
                    "directory " + (directory.path.empty() ? "/" : Abridged(directory.path)) +
                        " (LBA " + std::to_string(directory.lba) + "), byte " +
                        std::to_string(directory.at) + ": " + fault);
  }

  BlockSource& source_;
  const ListOptions options_;
  NameSet names_;          // the names read: Preferred becomes the set it chose at the root
  bool drop_dot_ = false;  // ISO 9660 names without an extension lose their trailing dot
  const int64_t blocks_;
  bool rock_ridge_ = false;
  size_t susp_skip_ = 0;
  uint8_t block_[kBlock] = {};
  int64_t cached_ = -1;
  std::map<int64_t, int64_t> claimed_;  // the directories' sectors: first -> end
  std::vector<IsoFile> extents_;        // a multi-extent file's extents so far
};

}  // namespace

bool IsJolietDescriptor(const uint8_t* descriptor) {
  const uint8_t* escape = descriptor + kEscapeSequences;
  return descriptor[0] == kSupplementaryVolume && escape[0] == 0x25 && escape[1] == 0x2F &&
         (escape[2] == 0x40 || escape[2] == 0x43 || escape[2] == 0x45);
}

VolumeDescriptors ReadVolumeDescriptors(BlockSource& source) {
  const int64_t blocks = source.BlockCount(), first = source.FirstBlock() + kFirstDescriptor;
  if (blocks <= first)
    throw EIsoError(IsoFault::NotIso9660,
                    "not an ISO 9660 image: " + std::to_string(blocks - source.FirstBlock()) +
                        " sectors, too few for a volume descriptor at sector 16");
  VolumeDescriptors descriptors;
  std::vector<uint8_t> descriptor(kBlock);
  int64_t lba = first;
  for (; lba < blocks && lba < first + kMaxDescriptors; ++lba) {
    source.ReadBlock(lba, descriptor.data());
    if (std::memcmp(descriptor.data() + 1, "CD001", 5) != 0) {
      if (lba == first)
        throw EIsoError(IsoFault::NotIso9660,
                        "not an ISO 9660 image: no volume descriptor at sector 16");
      break;
    }
    if (descriptor[0] == kTerminator) {
      ++lba;
      break;
    }
    if (descriptor[0] == kPrimaryVolume || descriptor[0] == kSupplementaryVolume) {
      descriptors.volumes.push_back(descriptor);
      descriptors.lbas.push_back(lba);
    }
  }
  descriptors.end = lba;
  return descriptors;
}

int64_t DeclaredVolumeSize(const VolumeDescriptors& descriptors) {
  for (const std::vector<uint8_t>& descriptor : descriptors.volumes)
    if (descriptor[0] == kPrimaryVolume) return Le32(descriptor.data() + kVolumeSpaceSizeField);
  return 0;
}

void ListIsoFiles(BlockSource& source, const ListOptions& options, const FileVisitor& visit) {
  TreeReader(source, options).List(visit);
}

void ListPrimaryAndJoliet(BlockSource& source, bool directories, const FileVisitor& visit) {
  ListIsoFiles(source, {NameSet::Iso9660, directories}, visit);
  try {
    ListIsoFiles(source, {NameSet::Joliet, directories}, visit);
  } catch (const EIsoError& error) {
    if (error.fault() != IsoFault::NoJoliet) throw;
  }
}

IsoDirectoryTree ReadDirectoryTree(BlockSource& source, bool joliet) {
  IsoDirectoryTree tree;
  tree.joliet = joliet;
  const VolumeDescriptors descriptors = ReadVolumeDescriptors(source);
  bool found = false;
  for (size_t v = 0; v < descriptors.volumes.size() && !found; ++v) {
    const uint8_t* volume = descriptors.volumes[v].data();
    found = joliet ? IsJolietDescriptor(volume) : volume[0] == kPrimaryVolume;
    if (found) tree.descriptor = v;
  }
  if (!found)
    throw EIsoError(joliet ? IsoFault::NoJoliet : IsoFault::NotIso9660,
                    joliet ? "the image has no Joliet volume descriptor"
                           : "not an ISO 9660 image: no primary volume descriptor");
  // The walk of ListIsoFiles checks every record and bounds the work; the
  // directories it hands over are then split into their records.
  std::map<std::string, size_t> by_path;
  IsoDirectory root;
  Record root_record;
  ParseRecord(descriptors.volumes[tree.descriptor].data() + kRootRecordField, kMinRecordSize,
              kMinRecordSize, &root_record);
  root.lba = root_record.lba;
  root.size = root_record.size;
  tree.directories.push_back(root);
  by_path[""] = 0;
  ListIsoFiles(source, {joliet ? NameSet::Joliet : NameSet::Iso9660, true},
               [&](const std::vector<IsoFile>& extents) {
                 const IsoFile& entry = extents.front();
                 if (entry.form != FileForm::Directory) return true;
                 IsoDirectory directory;
                 directory.path = entry.path;
                 directory.lba = entry.lba;
                 directory.size = entry.size;
                 const size_t slash = entry.path.rfind('/');
                 directory.parent = by_path.at(entry.path.substr(0, slash));
                 by_path[entry.path] = tree.directories.size();
                 tree.directories.push_back(std::move(directory));
                 return true;
               });
  std::vector<uint8_t> block(kBlock);
  for (IsoDirectory& directory : tree.directories) {
    for (int64_t at = 0; at < directory.size;) {
      const size_t within = static_cast<size_t>(at % kIsoBlockSize);
      if (within == 0) source.ReadBlock(directory.lba + at / kIsoBlockSize, block.data());
      if (block[within] == 0) {
        at += static_cast<int64_t>(kBlock - within);
        continue;
      }
      Record record;
      const std::string fault = ParseRecord(block.data() + within, kBlock - within,
                                            static_cast<size_t>(directory.size - at), &record);
      if (!fault.empty()) throw EIsoError(IsoFault::Damaged, fault);
      directory.records.emplace_back(block.begin() + static_cast<std::ptrdiff_t>(within),
                                     block.begin() + static_cast<std::ptrdiff_t>(within) +
                                         static_cast<std::ptrdiff_t>(record.length));
      directory.record_lbas.push_back(directory.lba + at / kIsoBlockSize);
      directory.record_offsets.push_back(static_cast<int>(within));
      at += static_cast<int64_t>(record.length);
    }
  }
  // Rock Ridge, as FindRockRidge sees it.
  if (!joliet && !tree.directories.front().records.empty()) {
    const std::vector<uint8_t>& dot = tree.directories.front().records.front();
    Record record;
    ParseRecord(dot.data(), dot.size(), dot.size(), &record);
    const uint8_t* sp = dot.data() + record.system_use;
    if (record.system_use + 7 <= record.length && sp[0] == 'S' && sp[1] == 'P' && sp[2] >= 7 &&
        sp[4] == 0xBE && sp[5] == 0xEF) {
      tree.rock_ridge = true;
      tree.susp_skip = sp[6];
    }
  }
  return tree;
}
