// Small ISO 9660 images built byte by byte, for the cases that mastering
// tools do not make: CD-ROM XA attributes, multi-extent files with and
// without gaps, and every kind of damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iso {

constexpr size_t kBlock = 2048;
constexpr uint8_t kDirectory = 0x02, kMultiExtent = 0x80;
// CD-ROM XA attribute bits.
constexpr uint16_t kForm1 = 0x0800, kForm2 = 0x1000, kAudio = 0x4000;

inline void PutBoth32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>(value >> (8 * i));
    bytes[at + 7 - i] = static_cast<char>(value >> (8 * i));
  }
}

// A directory record; `xa` adds the CD-ROM XA field with those attributes.
inline std::string Record(uint32_t lba, uint32_t size, uint8_t flags, const std::string& name,
                          int xa = -1) {
  const size_t padding = name.size() % 2 == 0 ? 1 : 0;
  std::string record(33 + name.size() + padding + (xa >= 0 ? 14 : 0), '\0');
  record[0] = static_cast<char>(record.size());
  PutBoth32(record, 2, lba);
  PutBoth32(record, 10, size);
  record[25] = static_cast<char>(flags);
  record[28] = 1;  // volume sequence number
  record[32] = static_cast<char>(name.size());
  record.replace(33, name.size(), name);
  if (xa >= 0) {
    const size_t at = 33 + name.size() + padding;
    record[at + 4] = static_cast<char>(xa >> 8);
    record[at + 5] = static_cast<char>(xa);
    record[at + 6] = 'X';
    record[at + 7] = 'A';
  }
  return record;
}

// A SUSP entry (Rock Ridge): signature, length, version 1, data.
inline std::string Susp(const char* signature, const std::string& data) {
  return std::string(signature, 2) + static_cast<char>(4 + data.size()) + '\1' + data;
}

// `record` with `system_use` appended to its system use area.
inline std::string WithSystemUse(std::string record, const std::string& system_use) {
  record += system_use;
  record[0] = static_cast<char>(record.size());
  return record;
}

// Both byte orders of a 32-bit number, as SUSP fields hold them.
inline std::string Both32(uint32_t value) {
  std::string bytes(8, '\0');
  PutBoth32(bytes, 0, value);
  return bytes;
}

// A Joliet name: big-endian UCS-2 of UTF-16 code units.
inline std::string Ucs2(const std::u16string& text) {
  std::string name;
  for (char16_t unit : text) {
    name += static_cast<char>(unit >> 8);
    name += static_cast<char>(unit & 0xFF);
  }
  return name;
}

class Image {
 public:
  explicit Image(size_t sectors) : bytes_(sectors * kBlock, '\0') {}

  // A volume descriptor of `type` (1 primary, 2 supplementary, 255
  // terminator) at `lba`, its root directory at `root_lba`.
  void Descriptor(uint32_t lba, uint8_t type, uint32_t root_lba = 0, uint32_t root_size = kBlock,
                  bool joliet = false, uint16_t block_size = kBlock) {
    std::string d(kBlock, '\0');
    d[0] = static_cast<char>(type);
    d.replace(1, 5, "CD001");
    d[6] = 1;
    if (type != 255) {
      PutBoth32(d, 80, static_cast<uint32_t>(bytes_.size() / kBlock));
      d[128] = static_cast<char>(block_size & 0xFF);
      d[129] = static_cast<char>(block_size >> 8);
      d[130] = d[129];
      d[131] = d[128];
      d.replace(156, 34, Record(root_lba, root_size, kDirectory, std::string(1, '\0')));
      if (joliet) d.replace(88, 3, "%/E");
    }
    Put(lba * kBlock, d);
  }

  // A directory at `lba`: "." and ".." (pointing at `parent`), then
  // `records`, none across a sector's end.  Returns its size in bytes.
  // `dot_system_use` goes into the "." record (Rock Ridge's SP entry).
  uint32_t Directory(uint32_t lba, uint32_t parent, const std::vector<std::string>& records,
                     const std::string& dot_system_use = "") {
    std::vector<std::string> all = {
        WithSystemUse(Record(lba, 0, kDirectory, std::string(1, '\0')), dot_system_use),
        Record(parent, kBlock, kDirectory, std::string(1, '\1'))};
    all.insert(all.end(), records.begin(), records.end());
    size_t at = lba * kBlock;
    for (const std::string& record : all) {
      if ((at % kBlock) + record.size() > kBlock) at += kBlock - at % kBlock;
      Put(at, record);
      at += record.size();
    }
    const uint32_t size = static_cast<uint32_t>((at - lba * kBlock + kBlock - 1) / kBlock * kBlock);
    PutBoth32(bytes_, lba * kBlock + 10, size);  // the "." record's length
    return size;
  }

  void Put(size_t at, const std::string& bytes) {
    if (at + bytes.size() > bytes_.size()) bytes_.resize(at + bytes.size(), '\0');
    bytes_.replace(at, bytes.size(), bytes);
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace iso
