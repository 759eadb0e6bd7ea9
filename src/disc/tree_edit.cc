#include "disc/tree_edit.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "disc/edit/execute_edit.h"
#include "disc/edit/open_for_edit.h"
#include "disc/fs/file_data.h"
#include "disc/fs/grown_file.h"
#include "disc/fs/new_sectors.h"
#include "disc/fs/tree_names.h"
#include "disc/journal/dry_run.h"
#include "disc/journal/journal_gate.h"
#include "io/file_identity.h"
#include "ls/file_paths.h"
#include "sector/byte_order.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

namespace {

constexpr size_t kBlock = static_cast<size_t>(kIsoBlockSize);
constexpr int64_t kBlockSize = kIsoBlockSize;

// The CD-ROM XA system use field of a record: its size, where its
// attributes and signature are, and the attribute bits.
constexpr size_t kXaSize = kXaFieldSize;
constexpr size_t kMaxRecord = 255;
// POSIX modes of Rock Ridge's PX entries.
constexpr uint32_t kModeType = 0170000, kRegularType = 0100000, kDirectoryType = 040000;
constexpr uint32_t kRegularMode = kRegularType | 0444, kDirectoryMode = kDirectoryType | 0555;

// A record's name as recorded, and where its system use area starts.
std::string NameOf(const std::vector<uint8_t>& record) {
  return std::string(reinterpret_cast<const char*>(record.data()) + kRecordNameField,
                     record[kRecordNameLengthField]);
}
size_t SystemUseOf(const std::vector<uint8_t>& record) {
  const size_t n = record[kRecordNameLengthField];
  return std::min<size_t>(kRecordNameField + n + (n % 2 == 0 ? 1 : 0), record.size());
}
int64_t ExtentOf(const std::vector<uint8_t>& record) {
  return static_cast<int64_t>(Le32(record.data() + kRecordExtentField)) +
         record[kRecordXarLengthField];
}
bool IsDirectoryRecord(const std::vector<uint8_t>& record) {
  return (record[kRecordFlagsField] & kRecordDirectoryFlag) != 0;
}

// The CD-ROM XA field at the start of a record's system use area, if any.
const uint8_t* XaFieldOf(const std::vector<uint8_t>& record) {
  const size_t at = SystemUseOf(record);
  if (at + kXaSize > record.size() || std::memcmp(record.data() + at + kXaSignature, "XA", 2) != 0)
    return nullptr;
  return record.data() + at;
}

// The SUSP entry `signature` among a record's entries (after `skip` bytes
// of its system use area), as its bytes; empty when it has none.
std::vector<uint8_t> SuspEntry(const std::vector<uint8_t>& record, int skip,
                               const char* signature) {
  size_t at = SystemUseOf(record) + static_cast<size_t>(skip);
  while (at + 4 <= record.size()) {
    const size_t length = record[at + 2];
    if (length < 4 || at + length > record.size()) break;
    if (record[at] == static_cast<uint8_t>(signature[0]) &&
        record[at + 1] == static_cast<uint8_t>(signature[1]))
      return std::vector<uint8_t>(record.begin() + static_cast<std::ptrdiff_t>(at),
                                  record.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return {};
}

// One record of a directory as it will be written.
struct Entry {
  std::vector<uint8_t> bytes;
  int child = -1;  // the directory a directory record names
  std::string key;
};

struct Dir {
  std::string path;
  size_t parent = 0;
  int64_t lba = 0, size = 0;          // before the edit
  int64_t new_lba = 0, new_size = 0;  // after it
  std::vector<Entry> entries;
  std::vector<int64_t> record_lbas;
  std::vector<int> record_offsets;
  bool content = false;  // its records change
  bool rewrite = false;  // its sectors are written
  bool removed = false, fresh = false;
  std::vector<uint8_t> image;  // the new bytes, whole sectors
};

struct Tree {
  IsoDirectoryTree read;
  std::vector<Dir> dirs;
  bool paths_change = false;
  // The path tables: size and places before; the new tables, and where
  // they go when they move.
  uint32_t path_size = 0;
  uint32_t places[4] = {};  // L, optional L, M, optional M (0: none)
  std::vector<uint8_t> l_table, m_table;
  bool path_moved = false;
  int64_t new_places[4] = {};
  bool root_moved = false;
};

// The key a record sorts by in its tree.
std::string KeyOf(const std::vector<uint8_t>& record, bool joliet) {
  const std::string name = NameOf(record);
  if (name.size() == 1 && (name[0] == 0 || name[0] == 1)) return std::string(1, name[0]);
  return std::string(1, '\2') + SortKey(name, joliet);
}

Tree LoadTree(BlockSource& source, bool joliet, const VolumeDescriptors& descriptors) {
  Tree tree;
  tree.read = ReadDirectoryTree(source, joliet);
  for (const IsoDirectory& read : tree.read.directories) {
    Dir dir;
    dir.path = read.path;
    dir.parent = read.parent;
    dir.lba = dir.new_lba = read.lba;
    dir.size = dir.new_size = read.size;
    dir.record_lbas = read.record_lbas;
    dir.record_offsets = read.record_offsets;
    for (const std::vector<uint8_t>& record : read.records) dir.entries.push_back({record, -1, ""});
    tree.dirs.push_back(std::move(dir));
  }
  std::map<int64_t, size_t> by_lba;  // directories never share sectors
  for (size_t c = 1; c < tree.dirs.size(); ++c) by_lba[tree.dirs[c].lba] = c;
  for (size_t d = 0; d < tree.dirs.size(); ++d) {
    Dir& dir = tree.dirs[d];
    for (size_t e = 0; e < dir.entries.size(); ++e) {
      Entry& entry = dir.entries[e];
      entry.key = KeyOf(entry.bytes, joliet);
      if (e < 2 || !IsDirectoryRecord(entry.bytes)) continue;
      const auto child = by_lba.find(ExtentOf(entry.bytes));
      if (child != by_lba.end() && tree.dirs[child->second].parent == d)
        entry.child = static_cast<int>(child->second);
    }
  }
  const uint8_t* volume = descriptors.volumes[tree.read.descriptor].data();
  tree.path_size = Le32(volume + kPathTableSizeField);
  tree.places[0] = Le32(volume + kPathTableLField);
  tree.places[1] = Le32(volume + kPathTableLCopyField);
  const uint8_t* m = volume + kPathTableMField;
  tree.places[2] = static_cast<uint32_t>(m[0]) << 24 | static_cast<uint32_t>(m[1]) << 16 |
                   static_cast<uint32_t>(m[2]) << 8 | m[3];
  m = volume + kPathTableMCopyField;
  tree.places[3] = static_cast<uint32_t>(m[0]) << 24 | static_cast<uint32_t>(m[1]) << 16 |
                   static_cast<uint32_t>(m[2]) << 8 | m[3];
  return tree;
}

// The bytes of a directory: its records packed, none across a sector.  A
// record that points at a directory that moves (or is new) points at its new
// place; every other byte of a record stays as it was.
std::vector<uint8_t> LayOut(const Tree& tree, size_t d) {
  const Dir& dir = tree.dirs[d];
  std::map<int64_t, const Dir*> moved;
  for (const Dir& other : tree.dirs)
    if (!other.fresh && other.new_lba != other.lba) moved[other.lba] = &other;
  std::vector<uint8_t> bytes;
  size_t at = 0;
  for (size_t e = 0; e < dir.entries.size(); ++e) {
    std::vector<uint8_t> record = dir.entries[e].bytes;
    const Entry& entry = dir.entries[e];
    const Dir* target = nullptr;
    if (dir.fresh && e < 2)
      target = e == 0 ? &dir : &tree.dirs[dir.parent];
    else if (entry.child >= 0 && tree.dirs[static_cast<size_t>(entry.child)].fresh)
      target = &tree.dirs[static_cast<size_t>(entry.child)];
    else if (e < 2 || entry.child >= 0) {
      const auto found = moved.find(ExtentOf(record));
      if (found != moved.end()) target = found->second;
    }
    if (target) {
      record[kRecordXarLengthField] = 0;
      PutBoth32(record.data() + kRecordExtentField, static_cast<uint32_t>(target->new_lba));
      PutBoth32(record.data() + kRecordSizeField, static_cast<uint32_t>(target->new_size));
    }
    if (at % kBlock + record.size() > kBlock) at = (at / kBlock + 1) * kBlock;
    if (bytes.size() < at + record.size()) bytes.resize(at + record.size());
    std::memcpy(bytes.data() + at, record.data(), record.size());
    at += record.size();
  }
  bytes.resize(std::max<size_t>(kBlock, (bytes.size() + kBlock - 1) / kBlock * kBlock));
  return bytes;
}

// A path table of the tree in the order ECMA-119 6.9.1 gives it: by level,
// then by parent, then by name.
std::vector<uint8_t> PathTable(const Tree& tree, bool big_endian) {
  std::vector<size_t> order{0};
  std::vector<size_t> number(tree.dirs.size(), 0);
  number[0] = 1;
  for (size_t next = 0; next < order.size(); ++next) {
    const Dir& dir = tree.dirs[order[next]];
    std::vector<const Entry*> children;
    for (const Entry& entry : dir.entries)
      if (entry.child >= 0 && !tree.dirs[static_cast<size_t>(entry.child)].removed)
        children.push_back(&entry);
    std::sort(children.begin(), children.end(),
              [](const Entry* a, const Entry* b) { return a->key < b->key; });
    for (const Entry* child : children) {
      number[static_cast<size_t>(child->child)] = order.size() + 1;
      order.push_back(static_cast<size_t>(child->child));
    }
  }
  std::vector<uint8_t> table;
  for (size_t d : order) {
    const Dir& dir = tree.dirs[d];
    std::string name(1, '\0');
    if (d != 0)
      for (const Entry& entry : tree.dirs[dir.parent].entries)
        if (entry.child == static_cast<int>(d)) name = NameOf(entry.bytes);
    const size_t at = table.size();
    table.resize(at + 8 + name.size() + name.size() % 2);
    uint8_t* p = table.data() + at;
    p[0] = static_cast<uint8_t>(name.size());
    const uint32_t extent = static_cast<uint32_t>(dir.new_lba);
    const uint16_t parent = static_cast<uint16_t>(number[dir.parent]);
    if (big_endian) {
      PutBigAt(p + 2, extent, 4);
      p[6] = static_cast<uint8_t>(parent >> 8);
      p[7] = static_cast<uint8_t>(parent & 0xFF);
    } else {
      PutLittleAt(p + 2, extent, 4);
      p[6] = static_cast<uint8_t>(parent & 0xFF);
      p[7] = static_cast<uint8_t>(parent >> 8);
    }
    std::copy(name.begin(), name.end(), p + 8);
  }
  return table;
}

// The recording date of a new record: now, in UTC, or the time that
// SOURCE_DATE_EPOCH gives (seconds since 1970), as reproducible builds set it.
void PutNow(uint8_t* date) {
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    int64_t value = 0;
    bool digits = *epoch != '\0';
    for (const char* c = epoch; *c && digits; ++c) {
      digits = *c >= '0' && *c <= '9' && value < int64_t{1} << 40;
      value = value * 10 + (*c - '0');
    }
    if (digits) now = sys_seconds{seconds{value}};
  }
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss time{floor<seconds>(now - day)};
  date[0] = static_cast<uint8_t>(static_cast<int>(ymd.year()) - 1900);
  date[1] = static_cast<uint8_t>(static_cast<unsigned>(ymd.month()));
  date[2] = static_cast<uint8_t>(static_cast<unsigned>(ymd.day()));
  date[3] = static_cast<uint8_t>(time.hours().count());
  date[4] = static_cast<uint8_t>(time.minutes().count());
  date[5] = static_cast<uint8_t>(time.seconds().count());
  date[6] = 0;
}

// The system use area of a new record: the XA field of its folder's "."
// record (`folder`), where that has one, with the attributes of a Form 1
// file or a directory; then, in a Rock Ridge tree, a PX entry like that of
// `model` (a record of its kind in the folder) and the name's NM entry.
std::vector<uint8_t> SystemUse(const Tree& tree, const std::vector<uint8_t>& model,
                               const std::vector<uint8_t>& folder, bool directory,
                               const std::string& rock_name, bool dot) {
  std::vector<uint8_t> use;
  // The XA field where the folder's own record has one.
  if (const uint8_t* xa = XaFieldOf(folder)) {
    use.assign(xa, xa + kXaSize);
    const uint16_t attributes =
        static_cast<uint16_t>(use[kXaAttributes] << 8 | use[kXaAttributes + 1]);
    const uint16_t now = static_cast<uint16_t>((attributes & kXaPermissions) | kXaForm1 |
                                               (directory ? kXaDirectory : 0));
    use[kXaAttributes] = static_cast<uint8_t>(now >> 8);
    use[kXaAttributes + 1] = static_cast<uint8_t>(now & 0xFF);
    use[kXaFileNumber] = 0;
  }
  if (!tree.read.rock_ridge || tree.read.joliet) return use;
  use.resize(std::max(use.size(), static_cast<size_t>(tree.read.susp_skip)));
  std::vector<uint8_t> px = SuspEntry(model, tree.read.susp_skip, "PX");
  if (px.size() < 36) {
    px.assign(36, 0);
    px[0] = 'P';
    px[1] = 'X';
    px[2] = 36;
    px[3] = 1;
  }
  px.resize(36);  // the serial number of a longer PX would be the model's
  px[2] = 36;
  // The model's permissions, but never its type: a neighbour may be a
  // symbolic link or a device, and the new record is a file or a directory.
  const uint32_t type = Le32(px.data() + 4) & kModeType;
  if (type != (directory ? kDirectoryType : kRegularType))
    PutBoth32(px.data() + 4, directory ? kDirectoryMode : kRegularMode);
  PutBoth32(px.data() + 12, directory ? 2 : 1);  // links
  use.insert(use.end(), px.begin(), px.end());
  if (!dot) {
    const uint8_t nm[5] = {'N', 'M', static_cast<uint8_t>(5 + rock_name.size()), 1, 0};
    use.insert(use.end(), nm, nm + 5);
    use.insert(use.end(), rock_name.begin(), rock_name.end());
  }
  return use;
}

// A record of `name` (as recorded), or "" as its refusal when it is too long.
bool MakeRecord(const std::string& name, bool directory, const std::vector<uint8_t>& date_model,
                const std::vector<uint8_t>& system_use, std::vector<uint8_t>* record) {
  const size_t n = name.size();
  size_t length = kRecordNameField + n + (n % 2 == 0 ? 1 : 0) + system_use.size();
  length += length % 2;
  if (length > kMaxRecord) return false;
  record->assign(length, 0);
  uint8_t* r = record->data();
  r[0] = static_cast<uint8_t>(length);
  if (date_model.size() >= kRecordFlagsField)
    std::memcpy(r + kRecordDateField, date_model.data() + kRecordDateField, 7);
  else
    PutNow(r + kRecordDateField);
  r[kRecordFlagsField] = directory ? kRecordDirectoryFlag : 0;
  PutBoth16(r + kRecordVolumeField, 1);
  r[kRecordNameLengthField] = static_cast<uint8_t>(n);
  std::copy(name.begin(), name.end(), r + kRecordNameField);
  std::copy(system_use.begin(), system_use.end(), r + kRecordNameField + n + (n % 2 == 0 ? 1 : 0));
  return true;
}

// The name of a record for a reader: Joliet's UCS-2 folded to ASCII lower
// case where it can be, an ISO name without its version.
std::string Compared(const std::string& recorded, bool joliet) {
  std::string out;
  if (joliet) {
    for (size_t at = 0; at + 1 < recorded.size(); at += 2) {
      const uint16_t unit = static_cast<uint16_t>(static_cast<uint8_t>(recorded[at]) << 8 |
                                                  static_cast<uint8_t>(recorded[at + 1]));
      if (unit == ';') break;
      if (unit < 0x80)
        out += static_cast<char>(unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit);
      else
        out += "\\u" + std::to_string(unit) + ";";
    }
    return out;
  }
  const size_t semicolon = recorded.find(';');
  out = recorded.substr(0, semicolon);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// The directory of the Joliet tree that is `p` of the primary tree: the one
// whose files (by extent) are the same, or whose name matches.
std::vector<int> MatchTrees(const Tree& primary, const Tree& joliet) {
  std::vector<int> match(primary.dirs.size(), -1);
  if (joliet.dirs.empty()) return match;
  match[0] = 0;
  const auto files = [](const Dir& dir) {
    std::set<std::pair<int64_t, int64_t>> extents;
    for (size_t e = 2; e < dir.entries.size(); ++e)
      if (!IsDirectoryRecord(dir.entries[e].bytes))
        extents.insert(
            {ExtentOf(dir.entries[e].bytes), Le32(dir.entries[e].bytes.data() + kRecordSizeField)});
    return extents;
  };
  for (size_t p = 1; p < primary.dirs.size(); ++p) {
    const int parent = match[primary.dirs[p].parent];
    if (parent < 0) continue;
    std::string iso_name;
    for (const Entry& entry : primary.dirs[primary.dirs[p].parent].entries)
      if (entry.child == static_cast<int>(p)) iso_name = Compared(NameOf(entry.bytes), false);
    const auto mine = files(primary.dirs[p]);
    int by_files = -1, by_name = -1, files_count = 0, name_count = 0;
    for (const Entry& entry : joliet.dirs[static_cast<size_t>(parent)].entries) {
      if (entry.child < 0) continue;
      if (!mine.empty() && files(joliet.dirs[static_cast<size_t>(entry.child)]) == mine) {
        by_files = entry.child;
        ++files_count;
      }
      std::string name = Compared(NameOf(entry.bytes), true);
      for (char& c : name)
        c = c >= 'a' && c <= 'z'                               ? static_cast<char>(c - 'a' + 'A')
            : (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c
                                                               : '_';
      if (name.compare(0, iso_name.size(), iso_name) == 0) {
        by_name = entry.child;
        ++name_count;
      }
    }
    match[p] = files_count == 1 ? by_files : name_count == 1 ? by_name : -1;
  }
  return match;
}

// The volume's ISO level, from its names: 1 when every name is 8.3.
IsoLevel LevelOf(const Tree& tree) {
  for (const Dir& dir : tree.dirs)
    for (size_t e = 2; e < dir.entries.size(); ++e) {
      const std::string name = NameOf(dir.entries[e].bytes);
      const bool directory = IsDirectoryRecord(dir.entries[e].bytes);
      if (!ValidIsoName(name, directory, IsoLevel::One)) return IsoLevel::Two;
    }
  return IsoLevel::One;
}

void Insert(Dir* dir, Entry entry) {
  const auto at =
      std::upper_bound(dir->entries.begin() + 2, dir->entries.end(), entry.key,
                       [](const std::string& key, const Entry& e) { return key < e.key; });
  dir->entries.insert(at, std::move(entry));
  dir->content = true;
}

// The line that says `given` is recorded otherwise on a volume of ISO 9660
// names alone, or "" where it is not (or the volume keeps other names).
std::string CutNameNote(const std::string& given, const TreeNames& names, bool directory,
                        const NameRules& rules) {
  if (rules.rock_ridge || rules.joliet) return {};
  std::string recorded = names.iso;
  if (!directory) recorded.resize(recorded.size() - 2);  // ";1"
  if (recorded.back() == '.' && given.find('.') == std::string::npos) recorded.pop_back();
  if (recorded == AsciiUpper(given)) return {};
  return Abridged(given) + " is recorded as " + recorded +
         ": the volume has ISO 9660 names only (" +
         (rules.level == IsoLevel::One ? "8.3 for a file, 8 characters for a directory"
                                       : "30 characters for a file, 31 for a directory") +
         "); that name finds it";
}

std::string Shown(const std::string& path) { return Abridged(path.empty() ? "/" : path); }

// Sectors whose user data is `bytes` (whole blocks), written by `edit`
// (`blocks` takes what they cover): in place they keep their header and
// subheader, new ones (`fresh`) take the model's.
void PutBlocks(const DataTrack& track, int64_t lba, std::vector<uint8_t> bytes, bool fresh,
               const SectorModel& model, EditPlan* edit,
               std::vector<std::pair<int64_t, int64_t>>* blocks) {
  SectorWrite write;
  write.offset = track.OffsetOf(lba);
  write.sectors = static_cast<int64_t>(bytes.size() / kBlock);
  blocks->emplace_back(lba, write.sectors);
  const DataTrack* on = &track;
  const int sector_size = track.sector_size();
  const size_t size = static_cast<size_t>(sector_size);
  write.make = [bytes = std::move(bytes), fresh, model, lba, on, size, sector_size,
                sectors = write.sectors](int64_t first, int64_t count, const uint8_t* held,
                                         ImageBefore&, uint8_t* made) {
    std::memcpy(made, held, static_cast<size_t>(count) * size);
    for (int64_t k = 0; k < count; ++k) {
      uint8_t* sector = made + static_cast<size_t>(k) * size;
      const std::vector<uint8_t> before(sector, sector + size);
      if (fresh) MakeNewSector(model, *on, lba + first + k, first + k + 1 == sectors, sector);
      const SectorPlace at = PlaceOf(sector, sector_size);
      std::memcpy(sector + at.data_offset, bytes.data() + static_cast<size_t>(first + k) * kBlock,
                  kBlock);
      if (std::memcmp(before.data(), sector, size) != 0) Regenerate(sector, sector_size);
    }
  };
  edit->writes.push_back(std::move(write));
}

// The writes of every directory laid out anew and of the path tables that
// change, then of the descriptors: the volume's new size (`new_volume`, or
// -1 when it stays), each tree's root and path tables.
void AddTreeWrites(DataTrack& track, std::vector<Tree>& trees, const VolumeDescriptors& descriptors,
                   const SectorModel& form_one, int64_t new_volume, EditPlan* edit,
                   std::vector<std::pair<int64_t, int64_t>>* blocks) {
  const size_t size = static_cast<size_t>(track.sector_size());
  for (Tree& tree : trees) {
    for (Dir& dir : tree.dirs) {
      if (dir.image.empty() || dir.removed) continue;
      const bool moved = dir.fresh || dir.new_lba != dir.lba;
      SectorModel model = form_one;
      if (moved && !dir.fresh) {
        model.sector.assign(size, 0);
        track.ReadSector(dir.lba, model.sector.data());
      }
      std::vector<uint8_t> bytes = dir.image;
      bytes.resize(static_cast<size_t>(dir.new_size));
      PutBlocks(track, dir.new_lba, std::move(bytes), moved, model, edit, blocks);
    }
    if (!tree.paths_change) continue;
    const int64_t table_sectors =
        tree.path_moved ? (static_cast<int64_t>(tree.l_table.size()) + kBlockSize - 1) / kBlockSize
                        : (tree.path_size + kBlockSize - 1) / kBlockSize;
    for (int k = 0; k < 4; ++k) {
      if (tree.places[k] == 0) continue;
      std::vector<uint8_t> bytes = k < 2 ? tree.l_table : tree.m_table;
      bytes.resize(static_cast<size_t>(table_sectors) * kBlock);
      PutBlocks(track, tree.new_places[k], std::move(bytes), tree.path_moved, form_one, edit,
                blocks);
    }
  }
  // The descriptors: the volume's new size, each tree's root and path tables.
  for (size_t v = 0; v < descriptors.volumes.size(); ++v) {
    std::vector<uint8_t> block = descriptors.volumes[v];
    if (new_volume >= 0)
      PutBoth32(block.data() + kVolumeSpaceSizeField, static_cast<uint32_t>(new_volume));
    for (const Tree& tree : trees) {
      if (tree.read.descriptor != v) continue;
      const Dir& root = tree.dirs.front();
      PutBoth32(block.data() + kRootRecordField + kRecordExtentField,
                static_cast<uint32_t>(root.new_lba));
      PutBoth32(block.data() + kRootRecordField + kRecordSizeField,
                static_cast<uint32_t>(root.new_size));
      if (!tree.paths_change) continue;
      PutBoth32(block.data() + kPathTableSizeField, static_cast<uint32_t>(tree.l_table.size()));
      PutLittleAt(block.data() + kPathTableLField, static_cast<uint32_t>(tree.new_places[0]), 4);
      PutLittleAt(block.data() + kPathTableLCopyField, static_cast<uint32_t>(tree.new_places[1]),
                  4);
      PutBigAt(block.data() + kPathTableMField, static_cast<uint32_t>(tree.new_places[2]), 4);
      PutBigAt(block.data() + kPathTableMCopyField, static_cast<uint32_t>(tree.new_places[3]), 4);
    }
    if (block != descriptors.volumes[v])
      PutBlocks(track, descriptors.lbas[v], block, false, form_one, edit, blocks);
  }
}

// What an edit of the tree does, as its plan says it.
struct TreeChange {
  TreeVerb verb;
  const IsoFile* target;  // the file or directory removed or renamed
  const std::string& shown_path;
  const std::string& given;
  const TreeNames& names;
  bool joliet, rock_ridge;
  int64_t file_sectors, file_lba;
};

// The plan's lines: the verb and its names, each directory and path table
// written, the growth (`growth_lines`) and the volume's new size (from
// `old_volume`, or -1 when it stays).
std::string PlanLines(const TreeChange& what, const std::vector<Tree>& trees,
                      const std::string& growth_lines, int64_t old_volume, int64_t new_volume) {
  std::string lines;
  const char* verb_words[] = {"add", "make the directory", "remove", "rename"};
  lines += std::string(verb_words[static_cast<int>(what.verb)]) + " " +
           (what.target ? Shown(what.target->path) : what.shown_path);
  if (what.verb == TreeVerb::Rename) lines += " to " + Abridged(what.given);
  if (what.verb != TreeVerb::Remove) {
    lines += " (ISO 9660 " + Abridged(what.names.iso);
    if (what.joliet) lines += ", Joliet " + Abridged(Compared(what.names.joliet, true));
    if (what.rock_ridge) lines += ", Rock Ridge " + Abridged(what.names.rock_ridge);
    lines += ")";
  }
  if (what.verb == TreeVerb::Add)
    lines += what.file_sectors > 0 ? ": " + Counted(what.file_sectors, "sector") + " at LBA " +
                                         std::to_string(what.file_lba)
                                   : ": no sector";
  lines += "\n";
  for (const Tree& tree : trees)
    for (const Dir& dir : tree.dirs) {
      if (!dir.rewrite || dir.removed) continue;
      const std::string which = std::string(tree.read.joliet ? " (Joliet)" : " (primary)");
      if (dir.fresh)
        lines += "write the new directory " + Shown(dir.path) + which + " at LBA " +
                 std::to_string(dir.new_lba) + "\n";
      else if (dir.new_lba != dir.lba)
        lines += "move the directory " + Shown(dir.path) + which + " from LBA " +
                 std::to_string(dir.lba) + " to LBA " + std::to_string(dir.new_lba) + " (" +
                 Counted(dir.new_size / kBlockSize, "sector") + ")\n";
      else
        lines += "rewrite the directory " + Shown(dir.path) + which + " at LBA " +
                 std::to_string(dir.lba) + "\n";
    }
  for (const Tree& tree : trees)
    if (tree.paths_change)
      lines += std::string(tree.path_moved ? "move" : "rewrite") + " the path tables of the " +
               (tree.read.joliet ? "Joliet" : "primary") + " tree" +
               (tree.path_moved ? " to LBA " + std::to_string(tree.new_places[0]) : "") + "\n";
  lines += growth_lines;
  if (old_volume >= 0)
    lines += "set the volume space size: " + std::to_string(old_volume) + " -> " +
             std::to_string(new_volume) + "\n";
  lines += "no other file or directory moves\n";
  return lines;
}

// The rules new names follow on the volume: its level, its trees, and
// whether its Joliet files carry a version.
NameRules RulesOf(const Tree& primary, const Tree* joliet) {
  NameRules rules;
  rules.level = LevelOf(primary);
  rules.rock_ridge = primary.read.rock_ridge;
  rules.joliet = joliet != nullptr;
  if (joliet)
    for (const Dir& dir : joliet->dirs)
      for (size_t e = 2; e < dir.entries.size(); ++e)
        if (!IsDirectoryRecord(dir.entries[e].bytes)) {
          const std::string n = NameOf(dir.entries[e].bytes);
          rules.joliet_versions =
              rules.joliet_versions || (n.size() >= 4 && n.compare(n.size() - 4, 4,
                                                                   std::string("\0;\0"
                                                                               "1",
                                                                               4)) == 0);
        }
  return rules;
}

// A folder of the edit as the trees and the listing have it.
struct FolderView {
  const std::vector<IsoFile>& listed;
  const std::string& parent_shown;  // as listed
  const Tree& primary;
  const Tree* joliet;
  const std::vector<int>& match;  // each primary directory's Joliet one
  size_t parent;                  // in the primary tree
};

// A name that exists already in the folder, in any tree, as that tree
// compares names; the file or directory being renamed aside.
bool NameTaken(const FolderView& view, const TreeNames& names, int except_dir, int64_t except_lba) {
  for (const IsoFile& file : view.listed) {
    const size_t cut = file.path.rfind('/');
    if (file.path.substr(0, cut) != view.parent_shown || file.lba == except_lba) continue;
    if (except_dir >= 0 && file.lba == view.primary.dirs[static_cast<size_t>(except_dir)].lba)
      continue;
    if (view.primary.read.rock_ridge && file.path.substr(cut + 1) == names.rock_ridge) return true;
  }
  for (const Tree* tree : {&view.primary, view.joliet}) {
    if (!tree) continue;
    const bool is_joliet = tree == view.joliet;
    if (!is_joliet && (view.joliet || view.primary.read.rock_ridge))
      continue;  // made unique instead
    const size_t d = is_joliet ? static_cast<size_t>(view.match[view.parent]) : view.parent;
    const int child = except_dir < 0 ? -1
                      : is_joliet    ? view.match[static_cast<size_t>(except_dir)]
                                     : except_dir;
    const std::string mine = Compared(is_joliet ? names.joliet : names.iso, is_joliet);
    for (size_t e = 2; e < tree->dirs[d].entries.size(); ++e) {
      const Entry& entry = tree->dirs[d].entries[e];
      if ((child >= 0 && entry.child == child) ||
          (except_lba >= 0 && !IsDirectoryRecord(entry.bytes) &&
           ExtentOf(entry.bytes) == except_lba))
        continue;
      if (Compared(NameOf(entry.bytes), is_joliet) == mine) return true;
    }
  }
  return false;
}

// The new records of an add or mkdir: the tree, its folder and the name.
struct NewRecords {
  Tree* tree;
  size_t dir;
  std::string recorded;
};

// The verb's edit of folder `d` of `tree`: a record added (`added` says
// where), removed or renamed (`target`, of directory `target_child` in this
// tree).  The refusal, or "".
std::string EditFolder(TreeVerb verb, Tree* tree, bool is_joliet, size_t d, const TreeNames& names,
                       const std::string& given, bool is_directory, const NameRules& rules,
                       const IsoFile* target, int target_child, std::vector<NewRecords>* added) {
  Dir& dir = tree->dirs[d];
  const std::string recorded = is_joliet ? names.joliet : names.iso;
  // A record of the folder to model the new one on: one of its own kind.
  std::vector<uint8_t> model = dir.entries.front().bytes;
  for (size_t e = 2; e < dir.entries.size(); ++e)
    if (IsDirectoryRecord(dir.entries[e].bytes) == is_directory) model = dir.entries[e].bytes;
  const std::vector<uint8_t> dot = dir.entries.front().bytes;
  switch (verb) {
    case TreeVerb::Add:
    case TreeVerb::Mkdir: {
      Entry entry;
      const std::vector<uint8_t> use =
          SystemUse(*tree, model, dot, is_directory, names.rock_ridge, false);
      if (!MakeRecord(recorded, is_directory, {}, use, &entry.bytes))
        return (Abridged(given) +
                ": the name is too long for a record of this "
                "volume: nothing changed");
      entry.key = KeyOf(entry.bytes, is_joliet);
      if (is_directory) {
        Dir fresh;
        fresh.parent = d;
        fresh.fresh = fresh.content = true;
        fresh.size = fresh.new_size = kBlockSize;
        fresh.path = dir.path + "/" +
                     (is_joliet || !rules.rock_ridge ? Compared(recorded, is_joliet) : given);
        Entry self, up;
        MakeRecord(std::string(1, '\0'), true, {}, SystemUse(*tree, dot, dot, true, "", true),
                   &self.bytes);
        MakeRecord(std::string(1, '\1'), true, {}, SystemUse(*tree, dot, dot, true, "", true),
                   &up.bytes);
        self.key = KeyOf(self.bytes, is_joliet);
        up.key = KeyOf(up.bytes, is_joliet);
        fresh.entries = {self, up};
        entry.child = static_cast<int>(tree->dirs.size());
        tree->dirs.push_back(std::move(fresh));
        tree->paths_change = true;
      }
      Insert(&tree->dirs[d], std::move(entry));
      added->push_back({tree, d, recorded});
      break;
    }
    case TreeVerb::Remove:
    case TreeVerb::Rename: {
      const int child = target_child;
      if (is_directory && child < 0)
        return (Shown(target->path) +
                ": its directory in every tree cannot be told "
                "apart, so it is not edited");
      std::vector<Entry> kept;
      std::vector<Entry> named;
      for (size_t e = 0; e < dir.entries.size(); ++e) {
        const Entry& entry = dir.entries[e];
        const bool hit =
            e >= 2 && (is_directory ? entry.child == child
                                    : !IsDirectoryRecord(entry.bytes) &&
                                          ExtentOf(entry.bytes) == target->lba &&
                                          Le32(entry.bytes.data() + kRecordSizeField) ==
                                              static_cast<uint32_t>(target->size));
        (hit ? named : kept).push_back(entry);
      }
      if (named.empty())
        return (Shown(target->path) + " has no record in the " +
                (is_joliet ? "Joliet" : "primary") + " tree: it is not edited");
      if (verb == TreeVerb::Remove) {
        if (is_directory) {
          Dir& gone = tree->dirs[static_cast<size_t>(child)];
          if (gone.entries.size() > 2)
            return (Shown(target->path) +
                    " is a directory that is not empty: it is not "
                    "removed");
          gone.removed = true;
          tree->paths_change = true;
        }
        dir.entries = kept;
        dir.content = true;
        break;
      }
      // Rename: the record of the name in this tree, every field kept but
      // the name (and in Rock Ridge its NM entry).
      if (named.size() > 1 && !is_directory) named.resize(1);  // the other links keep theirs
      for (size_t e = 0; e < dir.entries.size(); ++e) {
        Entry& entry = dir.entries[e];
        if (e < 2 || (is_directory ? entry.child != child : entry.bytes != named.front().bytes))
          continue;
        std::vector<uint8_t> use(
            entry.bytes.begin() + static_cast<std::ptrdiff_t>(SystemUseOf(entry.bytes)),
            entry.bytes.end());
        if (tree->read.rock_ridge && !is_joliet) {
          if (!SuspEntry(entry.bytes, tree->read.susp_skip, "CE").empty())
            return (Shown(target->path) +
                    ": its Rock Ridge entries continue in another "
                    "area: it is not renamed");
          // The entries but NM, then the new NM.
          std::vector<uint8_t> rebuilt(
              use.begin(),
              use.begin() + std::min<std::ptrdiff_t>(tree->read.susp_skip,
                                                     static_cast<std::ptrdiff_t>(use.size())));
          size_t at = static_cast<size_t>(tree->read.susp_skip);
          while (at + 4 <= use.size()) {
            const size_t length = use[at + 2];
            if (length < 4 || at + length > use.size()) break;
            if (!(use[at] == 'N' && use[at + 1] == 'M'))
              rebuilt.insert(rebuilt.end(), use.begin() + static_cast<std::ptrdiff_t>(at),
                             use.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
          }
          const uint8_t nm[5] = {'N', 'M', static_cast<uint8_t>(5 + names.rock_ridge.size()), 1, 0};
          rebuilt.insert(rebuilt.end(), nm, nm + 5);
          rebuilt.insert(rebuilt.end(), names.rock_ridge.begin(), names.rock_ridge.end());
          use = rebuilt;
        }
        std::vector<uint8_t> renamed;
        if (!MakeRecord(recorded, is_directory, entry.bytes, use, &renamed))
          return (Abridged(given) +
                  ": the name is too long for a record of this "
                  "volume: nothing changed");
        // Every field of the old record but its length, name and system use.
        std::memcpy(renamed.data() + 1, entry.bytes.data() + 1, kRecordNameLengthField - 1);
        entry.bytes = renamed;
        entry.key = KeyOf(entry.bytes, is_joliet);
      }
      std::stable_sort(dir.entries.begin() + 2, dir.entries.end(),
                       [](const Entry& a, const Entry& b) { return a.key < b.key; });
      dir.content = true;
      if (is_directory) tree->paths_change = true;
      break;
    }
  }
  return {};
}

// Which directories outgrow their sectors, and what they take with them:
// a moved directory's parent, its children (their ".." records) and the
// path tables follow it.  Adds the sectors they need to *new_sectors;
// the refusal, or "".
std::string GrowDirectories(std::vector<Tree>& trees, int64_t* new_sectors) {
  for (Tree& tree : trees) {
    for (size_t d = 0; d < tree.dirs.size(); ++d) {
      Dir& dir = tree.dirs[d];
      if (!dir.content || dir.removed) continue;
      dir.rewrite = true;
      const int64_t needed = static_cast<int64_t>(LayOut(tree, d).size());
      if (needed > kMaxDirectoryBytes)
        return (Shown(dir.path) + " would hold " + std::to_string(needed) + " bytes, more than " +
                std::to_string(kMaxDirectoryBytes) +
                " (the largest directory read): nothing changed");
      if (!dir.fresh && needed <= dir.size) continue;
      dir.new_size = needed;  // LayOut gives one sector at least
      *new_sectors += dir.new_size / kBlockSize;
      tree.paths_change = true;
      if (d == 0) tree.root_moved = true;
    }
  }
  // A moved directory's parent, its children (their ".." records) and the
  // path tables follow it.
  for (Tree& tree : trees) {
    if (!tree.paths_change) continue;
    tree.l_table = PathTable(tree, false);
    const int64_t old_sectors = (tree.path_size + kBlockSize - 1) / kBlockSize;
    const int64_t table_sectors =
        (static_cast<int64_t>(tree.l_table.size()) + kBlockSize - 1) / kBlockSize;
    if (table_sectors > old_sectors) {
      tree.path_moved = true;
      for (uint32_t place : tree.places)
        if (place != 0) *new_sectors += table_sectors;
    }
  }
  return {};
}

// The new places, one after another from `first_lba`: the file, the
// directories, the path tables; the directories that point at moved ones
// laid out again, and the new file's records pointed at its sectors.
// Returns the file's first LBA.
int64_t PlaceAnew(std::vector<Tree>& trees, int64_t first_lba, int64_t file_sectors,
                  int64_t file_size, const std::vector<NewRecords>& added) {
  int64_t next = first_lba;
  const int64_t file_lba = next;
  next += file_sectors;
  for (Tree& tree : trees)
    for (Dir& dir : tree.dirs)
      if (dir.rewrite && (dir.fresh || dir.new_size != dir.size)) {
        dir.new_lba = next;
        next += dir.new_size / kBlockSize;
      }
  for (Tree& tree : trees) {
    if (!tree.paths_change) continue;
    // The parents and children of moved directories are rewritten too.
    for (size_t d = 0; d < tree.dirs.size(); ++d) {
      const Dir& dir = tree.dirs[d];
      if (dir.new_lba == dir.lba || dir.removed) continue;
      tree.dirs[dir.parent].rewrite = true;
      for (const Entry& entry : dir.entries)
        if (entry.child >= 0) tree.dirs[static_cast<size_t>(entry.child)].rewrite = true;
    }
    tree.l_table = PathTable(tree, false);
    tree.m_table = PathTable(tree, true);
    const int64_t table_sectors =
        (static_cast<int64_t>(tree.l_table.size()) + kBlockSize - 1) / kBlockSize;
    for (int k = 0; k < 4; ++k) {
      if (tree.places[k] == 0) continue;
      tree.new_places[k] = tree.path_moved ? next : tree.places[k];
      if (tree.path_moved) next += table_sectors;
    }
  }
  for (Tree& tree : trees)
    for (size_t d = 0; d < tree.dirs.size(); ++d)
      if (tree.dirs[d].rewrite && !tree.dirs[d].removed) tree.dirs[d].image = LayOut(tree, d);
  // The new file's records point at its sectors.
  for (const NewRecords& record : added) {
    Dir& dir = record.tree->dirs[record.dir];
    for (Entry& entry : dir.entries)
      if (NameOf(entry.bytes) == record.recorded && entry.child < 0) {
        PutBoth32(entry.bytes.data() + kRecordExtentField, static_cast<uint32_t>(file_lba));
        PutBoth32(entry.bytes.data() + kRecordSizeField, static_cast<uint32_t>(file_size));
      }
    dir.image = LayOut(*record.tree, record.dir);
  }
  return file_lba;
}

// Where the new file's sectors go and how many bytes they hold.
struct NewFilePlace {
  int64_t lba, size, sectors;
};

// The write of the new file's sectors from `from`, each a new sector on the
// model of `form_one`.
void AddFileWrite(const DataTrack& track, const SectorModel& form_one, TFileStreamMy* from,
                  const NewFilePlace& file, EditPlan* edit,
                  std::vector<std::pair<int64_t, int64_t>>* blocks) {
  const int sector_size = track.sector_size();
  const size_t size = static_cast<size_t>(sector_size);
  SectorWrite write;
  write.offset = track.OffsetOf(file.lba);
  write.sectors = file.sectors;
  blocks->emplace_back(file.lba, file.sectors);

  const DataTrack* on = &track;
  write.make = [from, on, form_one, file, size, sector_size](
                   int64_t first, int64_t count, const uint8_t*, ImageBefore&, uint8_t* made) {
    std::vector<uint8_t> incoming(static_cast<size_t>(count) * kBlock, 0);
    const int64_t want = std::clamp<int64_t>(file.size - first * kBlockSize, 0, count * kBlockSize);
    if (want > 0) {
      from->SetPosition(first * kBlockSize);
      from->ReadExact(incoming.data(), want);
    }
    for (int64_t k = 0; k < count; ++k) {
      uint8_t* sector = made + static_cast<size_t>(k) * size;
      MakeNewSector(form_one, *on, file.lba + first + k, first + k + 1 == file.sectors, sector);
      const SectorPlace at = PlaceOf(sector, sector_size);
      std::memcpy(sector + at.data_offset, incoming.data() + static_cast<size_t>(k) * kBlock,
                  kBlock);
      Regenerate(sector, sector_size);
    }
  };
  edit->writes.push_back(std::move(write));
}

// The tree as the verb leaves it, read back: `wanted` there (add, mkdir,
// rename), or `removed` gone; every tree read whole.
bool TreeReadsBack(DataTrack& track, size_t piece, const DiscLayout& grown,
                   const std::string& wanted, const IsoFile* removed, bool joliet) {
  return ReadTreeAsEdited(track, piece, grown, [&](DataTrack& written) {
    bool there = false, gone = true;
    ListIsoFiles(written, {NameSet::Automatic, true}, [&](const std::vector<IsoFile>& extents) {
      const IsoFile& file = extents.front();
      if (!wanted.empty() && PathMatches(wanted, file.path)) there = true;
      if (removed && file.path == removed->path) gone = false;
      return true;
    });
    if (joliet) ListIsoFiles(written, {NameSet::Joliet, true}, [](const auto&) { return true; });
    return removed ? gone : there;
  });
}

// NEWFILE, for add: null with `why` set when it cannot be opened, is a
// file of the image, or holds more than one extent does.
std::unique_ptr<TFileStreamMy> OpenNewFile(const TreeRequest& request, const DiscLayout& layout,
                                           DataTrack& track, std::string* why) {
  std::unique_ptr<TFileStreamMy> source =
      OpenNewFileOf(request.image, layout, track, request.new_file, why);
  if (source && source->Size() > int64_t{0xFFFFFFFF}) {
    *why = request.new_file + " has more bytes than one extent holds";
    return nullptr;
  }
  return source;
}

// The line of a finished edit: what was done, where the new file went
// (`file_lba`, or -1), and the sectors changed.
std::string DoneLine(const TreeRequest& request, const std::string& shown, const std::string& given,
                     int64_t file_lba, int64_t changed) {
  std::string line =
      shown + (request.verb == TreeVerb::Add      ? " added"
               : request.verb == TreeVerb::Mkdir  ? " made"
               : request.verb == TreeVerb::Remove ? " removed"
                                                  : " renamed to " + Abridged(given));
  if (request.verb == TreeVerb::Add && file_lba >= 0) line += " at LBA " + std::to_string(file_lba);
  return line + ": " + Counted(changed, "sector") + " changed";
}

// The folder of the path, among the directories listed: its primary
// directory and its path as listed; the exit status of a refusal, or 0.
int FindFolder(const std::vector<IsoFile>& listed, const std::string& folder, const Tree& primary,
               bool joliet, const ToolOutput& output, size_t* parent, std::string* parent_shown) {
  const IsoFile* found = nullptr;
  const auto find = [&](const std::string& wanted) {
    for (const IsoFile& file : listed)
      if (file.form == FileForm::Directory && PathMatches(wanted, file.path)) found = &file;
  };
  find(folder);
  // On a volume of ISO 9660 names alone, a folder made by the name given
  // is found by that name too, as it was recorded first.
  if (!found && !primary.read.rock_ridge && !joliet) {
    const std::string fitted = FittedFolderPath(folder, LevelOf(primary));
    if (!fitted.empty()) find(fitted);
    if (found) output.Note(Abridged(folder) + " is read as " + Abridged(found->path));
  }
  if (!found) return output.Fail(kExitNotFound, Abridged(folder) + ": no such directory");
  bool known = false;
  for (size_t d = 0; d < primary.dirs.size(); ++d)
    if (primary.dirs[d].lba == found->lba) {
      *parent = d;
      known = true;
    }
  if (!known) return output.Fail(kExitBadInput, Abridged(folder) + ": not a directory it can edit");
  *parent_shown = found->path;
  return 0;
}

// The file or directory rm and rename name, in its folder; the exit
// status of a refusal, or 0.
int FindTarget(const std::vector<IsoFile>& listed, const std::string& path,
               const std::string& parent_shown, const ToolOutput& output, const IsoFile** target) {
  for (const IsoFile& file : listed)
    if (PathMatches(path, file.path) && file.path.substr(0, file.path.rfind('/')) == parent_shown)
      *target = &file;
  if (!*target) return output.Fail(kExitNotFound, Abridged(path) + ": no such file or directory");
  if ((*target)->extents > 1)
    return output.Fail(kExitBadInput, Shown((*target)->path) + " is recorded in " +
                                          std::to_string((*target)->extents) +
                                          " extents: it is not edited");
  return 0;
}

// Whether an ISO 9660 name is taken in `folder` of the primary tree, the
// directory or file being renamed aside.
std::function<bool(const std::string&)> IsoNameTaken(const Dir& folder, int except_child,
                                                     int64_t except_lba) {
  return [&folder, except_child, except_lba](const std::string& iso) {
    for (size_t e = 2; e < folder.entries.size(); ++e) {
      const Entry& entry = folder.entries[e];
      if ((except_child >= 0 && entry.child == except_child) ||
          (except_lba >= 0 && ExtentOf(entry.bytes) == except_lba))
        continue;
      if (Compared(NameOf(entry.bytes), false) == Compared(iso, false)) return true;
    }
    return false;
  };
}

}  // namespace

namespace {

// What every verb reads before it plans: the image, its trees, and the
// folder the path names, with what is listed in it.
struct TreeScene {
  EditOpening opening;
  DiscLayout& layout = opening.layout;
  std::unique_ptr<DataTrack>& track = opening.track;
  VolumeDescriptors descriptors;
  std::vector<Tree> trees;  // the primary tree, then the Joliet one if any
  std::vector<int> match;   // each primary directory's Joliet one
  std::vector<IsoFile> listed;
  std::string path, name;    // the path given, and its last name
  size_t parent = 0;         // the folder, in the primary tree
  std::string parent_shown;  // as listed
  NameRules rules;
  Tree& primary() { return trees.front(); }
  Tree* joliet() { return trees.size() > 1 ? &trees[1] : nullptr; }
  FolderView view() { return {listed, parent_shown, primary(), joliet(), match, parent}; }
};

// What a verb changes: the file or directory it names (rm, rename), or the
// new one (add, mkdir), with its names in every tree.
struct TreeEditPlan {
  const IsoFile* target = nullptr;
  bool is_directory = false;
  int target_dir = -1;                    // the target's directory in the primary tree
  std::unique_ptr<TFileStreamMy> source;  // add: NEWFILE
  int64_t file_size = 0, file_sectors = 0;
  std::string given;  // the new name (add, mkdir: the path's last; rename: the new one)
  TreeNames names;
};

// Reads the image's trees and finds the folder the path names: 0, or the
// status of the refusal said.
int ReadScene(const TreeRequest& request, const ToolOutput& output, TreeScene* scene) {
  if (const int refused =
          OpenForEdit(request.image, request.layout, request.dry_run, output, &scene->opening))
    return refused;
  DataTrack& track = *scene->track;
  scene->descriptors = ReadVolumeDescriptors(track);
  scene->trees.push_back(LoadTree(track, false, scene->descriptors));
  try {
    scene->trees.push_back(LoadTree(track, true, scene->descriptors));
  } catch (const EIsoError& failure) {
    if (failure.fault() != IsoFault::NoJoliet) throw;
  }
  Tree& primary = scene->primary();
  Tree* joliet = scene->joliet();
  if (joliet) scene->match = MatchTrees(primary, *joliet);

  std::string& path = scene->path;
  path = request.path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/")
    return output.Fail(kExitBadInput,
                       "the root directory cannot be " +
                           std::string(request.verb == TreeVerb::Remove   ? "removed"
                                       : request.verb == TreeVerb::Rename ? "renamed"
                                                                          : "made anew"));
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
  scene->name = slash == std::string::npos ? path : path.substr(slash + 1);
  ListIsoFiles(track, {NameSet::Automatic, true}, [&](const std::vector<IsoFile>& extents) {
    scene->listed.push_back(extents.front());
    return scene->listed.size() < 1000000;
  });
  if (!folder.empty())
    if (const int failed = FindFolder(scene->listed, folder, primary, joliet != nullptr, output,
                                      &scene->parent, &scene->parent_shown))
      return failed;
  if (joliet && scene->match[scene->parent] < 0)
    return output.Fail(kExitBadInput, Shown(scene->parent_shown) +
                                          ": its Joliet directory cannot be told apart, so it "
                                          "is not edited");
  scene->rules = RulesOf(primary, joliet);
  return kExitDone;
}

// The file or directory rm and rename name, found in its folder.
int FindNamed(const ToolOutput& output, TreeScene& scene, TreeEditPlan* plan) {
  if (const int failed =
          FindTarget(scene.listed, scene.path, scene.parent_shown, output, &plan->target))
    return failed;
  plan->is_directory = plan->target->form == FileForm::Directory;
  if (plan->is_directory)
    for (size_t d = 1; d < scene.primary().dirs.size(); ++d)
      if (scene.primary().dirs[d].lba == plan->target->lba) plan->target_dir = static_cast<int>(d);
  return kExitDone;
}

// The names of `plan->given` in every tree, refused where they cannot be
// written or are taken in the folder (the file renamed aside).
int NameInFolder(const ToolOutput& output, TreeScene& scene, TreeEditPlan* plan) {
  std::string refusal;
  const int except_child = plan->target_dir;
  const int64_t except_lba = plan->target && !plan->is_directory ? plan->target->lba : -1;
  if (!NamesFor(plan->given, plan->is_directory, scene.rules,
                IsoNameTaken(scene.primary().dirs[scene.parent], except_child, except_lba),
                &plan->names, &refusal))
    return output.Fail(kExitBadInput, Abridged(plan->given) + ": " + refusal + ": nothing changed");
  if (NameTaken(scene.view(), plan->names, except_child, except_lba))
    return output.Fail(kExitBadInput, Abridged(plan->given) + " exists already in " +
                                          Shown(scene.parent_shown) + ": nothing changed");
  // A volume of ISO 9660 names alone keeps no other: the user is told the
  // name that finds it.
  if (const std::string note =
          CutNameNote(plan->given, plan->names, plan->is_directory, scene.rules);
      !note.empty())
    output.Note(note);
  return kExitDone;
}

// add: NEWFILE, a new file of that name in the folder.
int PlanAdd(const TreeRequest& request, const ToolOutput& output, TreeScene& scene,
            TreeEditPlan* plan) {
  std::string why;
  plan->source = OpenNewFile(request, scene.layout, *scene.track, &why);
  if (!plan->source) return output.Fail(kExitBadInput, why);
  plan->file_size = plan->source->Size();
  plan->file_sectors = (plan->file_size + kBlockSize - 1) / kBlockSize;
  plan->given = scene.name;
  return NameInFolder(output, scene, plan);
}

// mkdir: a new, empty directory of that name in the folder.
int PlanMkdir(const ToolOutput& output, TreeScene& scene, TreeEditPlan* plan) {
  plan->is_directory = true;
  plan->given = scene.name;
  return NameInFolder(output, scene, plan);
}

// rm: the file or directory named goes.
int PlanRemove(const ToolOutput& output, TreeScene& scene, TreeEditPlan* plan) {
  plan->given = scene.name;
  return FindNamed(output, scene, plan);
}

// rename: the file or directory named takes the new name in its folder.
int PlanRename(const TreeRequest& request, const ToolOutput& output, TreeScene& scene,
               TreeEditPlan* plan) {
  if (const int failed = FindNamed(output, scene, plan)) return failed;
  plan->given = request.new_name;
  if (plan->given.find('/') != std::string::npos)
    return output.Fail(kExitBadInput,
                       "the new name cannot be written with a slash in it: rename keeps the "
                       "directory");
  return NameInFolder(output, scene, plan);
}

// The verb's change written: its records in every tree, the sectors it
// needs, the plan run through the executor and read back.
int WriteTreeEdit(const TreeRequest& request, const ToolOutput& output, TreeScene& scene,
                  TreeEditPlan& plan) {
  const DiscLayout& layout = scene.layout;
  DataTrack& track = *scene.track;
  Tree& primary = scene.primary();
  Tree* joliet = scene.joliet();
  const std::vector<int>& match = scene.match;
  const NameRules& rules = scene.rules;
  const IsoFile* target = plan.target;
  const std::string& given = plan.given;
  const int64_t file_size = plan.file_size, file_sectors = plan.file_sectors;
  // New sectors: the file's data, new directories, and what grows.
  std::vector<NewRecords> added;
  for (Tree* tree : {&primary, joliet}) {
    if (!tree) continue;
    const bool is_joliet = tree == joliet;
    const size_t d = is_joliet ? static_cast<size_t>(match[scene.parent]) : scene.parent;
    const int child =
        plan.is_directory
            ? (is_joliet ? (plan.target_dir >= 0 ? match[static_cast<size_t>(plan.target_dir)] : -1)
                         : plan.target_dir)
            : -1;
    if (const std::string why = EditFolder(request.verb, tree, is_joliet, d, plan.names, given,
                                           plan.is_directory, rules, target, child, &added);
        !why.empty())
      return output.Fail(kExitBadInput, why);
  }

  int64_t new_sectors = file_sectors;
  if (const std::string why = GrowDirectories(scene.trees, &new_sectors); !why.empty())
    return output.Fail(kExitBadInput, why);
  const Placement place =
      PlaceGrownFile(track, layout.kind, layout.tracks[layout.data_track].sectors, new_sectors,
                     track.stream().Size());
  if (new_sectors > 0 && !place.refusal.empty())
    return output.Fail(kExitBadInput,
                       "no room after the volume: " + place.refusal + ": nothing changed");
  Growth growth;
  if (new_sectors > 0) {
    if (const std::string why = PlanGrowth(layout, track, place, &growth); !why.empty())
      return output.Fail(kExitBadInput, why + ": nothing changed");
    if (!growth.note.empty()) output.Note(growth.note);
  }
  const int64_t file_lba = PlaceAnew(scene.trees, place.lba, file_sectors, file_size, added);

  // The plan.
  // The new path as ls lists it: its Rock Ridge name, else its ISO 9660 one.
  const std::string listed_name =
      rules.rock_ridge ? given : plan.names.iso.substr(0, plan.names.iso.find(';'));
  const std::string shown_path = scene.parent_shown + "/" + listed_name;
  const std::string lines = PlanLines(
      {request.verb, target, shown_path, given, plan.names, joliet != nullptr, rules.rock_ridge,
       file_sectors, file_lba},
      scene.trees, GrowthPlanLines(request.image, layout.file_system, growth),
      new_sectors > 0 && place.new_volume != place.volume ? place.volume : -1, place.new_volume);

  EditPlan edit;
  std::vector<std::pair<int64_t, int64_t>> blocks;  // what the writes cover
  const int sector_size = track.sector_size();
  const SectorModel form_one = FormOneModel(track);
  if (file_sectors > 0)
    AddFileWrite(track, form_one, plan.source.get(), {file_lba, file_size, file_sectors}, &edit,
                 &blocks);
  AddTreeWrites(track, scene.trees, scene.descriptors, form_one,
                new_sectors > 0 ? place.new_volume : -1, &edit, &blocks);
  std::string split;
  const size_t piece = track.PieceForEdit(blocks, &split);
  if (piece == track.pieces()) return output.Fail(kExitBadInput, split + ": nothing changed");
  if (request.dry_run && !request.json)
    return output.Report(lines) ? kExitDone : output.ReportLost();
  edit.data = track.track(piece);
  AddGrowthWrites(request.image, layout, place, growth, sector_size, &edit);
  if (request.dry_run) {
    const char* verbs[] = {"add", "mkdir", "rm", "rename"};
    return output.Report(DryRunJson(request.image, verbs[static_cast<int>(request.verb)],
                                    request.path, edit, lines))
               ? kExitDone
               : output.ReportLost();
  }

  // Read back: the tree as the verb leaves it.
  DiscLayout grown = layout;
  if (new_sectors > 0) grown.file_system.sectors = place.track_sectors;
  const bool removes = request.verb == TreeVerb::Remove;
  const std::string wanted = removes ? "" : shown_path;
  edit.check = [&] {
    return TreeReadsBack(track, piece, grown, wanted, removes ? target : nullptr,
                         joliet != nullptr);
  };
  edit.readback_fault = "the tree does not read back as the edit made it";
  track.CloseAllBut(piece);
  EditDone done;
  edit.patch = request.patch;
  if (const int failed = ExecuteEdit(request.image, edit, track.stream(piece), output, &done))
    return failed;
  try {
    if (plan.source) plan.source->Release();
  } catch (const EStreamError& failure) {
    done.late =
        "the image is edited, but " + request.new_file + " cannot be closed: " + failure.what();
  }
  int64_t changed = 0;
  for (int64_t n : done.changed) changed += n;
  const std::string line = DoneLine(request, target ? Shown(target->path) : shown_path, given,
                                    file_sectors > 0 ? file_lba : -1, changed) +
                           GrowthDoneWords(request.image, layout.file_system, growth) +
                           EdcDoneWords(request.image, sector_size, changed);
  output.Note(line);
  return EndOfEdit(done, output);
}

}  // namespace

int EditTree(const TreeRequest& request, const ToolOutput& output) {
  TreeScene scene;
  if (const int failed = ReadScene(request, output, &scene)) return failed;
  TreeEditPlan plan;
  int failed = kExitDone;
  switch (request.verb) {
    case TreeVerb::Add: failed = PlanAdd(request, output, scene, &plan); break;
    case TreeVerb::Mkdir: failed = PlanMkdir(output, scene, &plan); break;
    case TreeVerb::Remove: failed = PlanRemove(output, scene, &plan); break;
    case TreeVerb::Rename: failed = PlanRename(request, output, scene, &plan); break;
  }
  if (failed) return failed;
  return WriteTreeEdit(request, output, scene, plan);
}
