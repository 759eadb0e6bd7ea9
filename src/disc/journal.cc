#include "disc/journal.h"

#include <cstring>
#include <vector>

#include "io/file_system.h"
#include "sector/edc_ecc.h"

namespace {

constexpr char kMagic[8] = {'Z', 'U', 'D', 'R', 'E', 'L', 'J', '1'};
constexpr uint8_t kRecord = 'R', kEnd = 'E';
constexpr size_t kMaxName = 1024;

void Put(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *out += static_cast<char>(value >> (8 * i));
}

uint64_t Get(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

uint32_t Checksum(const std::string& bytes) {
  return ComputeEdc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Reads the journal front to back: the header, then each record in turn.
class JournalReader {
 public:
  explicit JournalReader(const std::string& path) : file_(path, OpenKind::Read, Rules()) {
    size_ = file_.Size();
  }
  // False when the file ends first.
  bool Take(void* buffer, size_t count) {
    if (at_ + static_cast<int64_t>(count) > size_) return false;
    file_.ReadExact(buffer, static_cast<int64_t>(count));
    at_ += static_cast<int64_t>(count);
    return true;
  }
  bool AtEnd() const { return at_ == size_; }
  void Release() { file_.Release(); }

 private:
  static OpenRules Rules() {
    OpenRules rules;
    rules.regular_only = true;
    return rules;
  }
  TFileStreamMy file_;
  int64_t size_ = 0, at_ = 0;
};

// The header; false when it is cut short, or is no journal's.
bool ReadHeader(JournalReader& reader, JournalIdentity* identity, bool* cut_short) {
  uint8_t fixed[8 + 8 + 4 + 2];
  *cut_short = !reader.Take(fixed, sizeof fixed);
  if (*cut_short) return false;
  if (std::memcmp(fixed, kMagic, sizeof kMagic) != 0) return false;
  identity->size = Get(fixed + 8, 8);
  identity->fingerprint = static_cast<uint32_t>(Get(fixed + 16, 4));
  const size_t name_length = static_cast<size_t>(Get(fixed + 20, 2));
  if (name_length > kMaxName) return false;
  std::string name(name_length, '\0');
  uint8_t sum[4];
  *cut_short = !reader.Take(name.data(), name_length) || !reader.Take(sum, sizeof sum);
  if (*cut_short) return false;
  identity->data_file = name;
  const std::string header = std::string(reinterpret_cast<const char*>(fixed), sizeof fixed) + name;
  return Checksum(header) == Get(sum, 4);
}

// One record: its offset and bytes, or the end.
enum class Entry { Record, End, CutShort, Bad };

Entry ReadEntry(JournalReader& reader, int64_t* offset, std::string* bytes, uint64_t* count,
                uint32_t* sum) {
  uint8_t tag;
  if (!reader.Take(&tag, 1)) return Entry::CutShort;
  if (tag == kEnd) {
    uint8_t end[8 + 4];
    if (!reader.Take(end, sizeof end)) return Entry::CutShort;
    *count = Get(end, 8);
    *sum = static_cast<uint32_t>(Get(end + 8, 4));
    return Entry::End;
  }
  if (tag != kRecord) return Entry::Bad;
  uint8_t fixed[8 + 4];
  if (!reader.Take(fixed, sizeof fixed)) return Entry::CutShort;
  *offset = static_cast<int64_t>(Get(fixed, 8));
  const size_t length = static_cast<size_t>(Get(fixed + 8, 4));
  if (length > kMaxJournalRecord || *offset < 0) return Entry::Bad;
  bytes->assign(length, '\0');
  uint8_t stored[4];
  if (!reader.Take(bytes->data(), length) || !reader.Take(stored, sizeof stored))
    return Entry::CutShort;
  std::string covered(1, static_cast<char>(tag));
  covered.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  covered += *bytes;
  *sum = Checksum(covered);
  return *sum == Get(stored, 4) ? Entry::Record : Entry::Bad;
}

}  // namespace

std::string JournalName(const std::string& image) { return image + ".zudrel-journal"; }

JournalWriter::JournalWriter(const std::string& path, const JournalIdentity& identity)
    : path_(path), file_(std::make_unique<TFileStreamMy>(path, OpenKind::CreateNew)) {
  std::string header(kMagic, sizeof kMagic);
  Put(&header, identity.size, 8);
  Put(&header, identity.fingerprint, 4);
  Put(&header, identity.data_file.size(), 2);
  header += identity.data_file;
  Put(&header, Checksum(header), 4);
  file_->WriteExact(header.data(), static_cast<int64_t>(header.size()));
}

void JournalWriter::Add(int64_t offset, const uint8_t* bytes, size_t size) {
  std::string record(1, static_cast<char>(kRecord));
  Put(&record, static_cast<uint64_t>(offset), 8);
  Put(&record, size, 4);
  record.append(reinterpret_cast<const char*>(bytes), size);
  const uint32_t sum = Checksum(record);
  Put(&record, sum, 4);
  file_->WriteExact(record.data(), static_cast<int64_t>(record.size()));
  ++records_;
  digest_ = digest_ * 31 + sum;
}

void JournalWriter::Finish() {
  std::string end(1, static_cast<char>(kEnd));
  Put(&end, records_, 8);
  Put(&end, digest_, 4);
  file_->WriteExact(end.data(), static_cast<int64_t>(end.size()));
  file_->Release();  // flushes
  SyncDirectory(FolderOf(path_));
}

JournalState CheckJournal(const std::string& path, JournalIdentity* identity) {
  JournalReader reader(path);
  bool cut_short = false;
  if (!ReadHeader(reader, identity, &cut_short))
    return cut_short ? JournalState::Unfinished : JournalState::Damaged;
  uint64_t records = 0;
  uint32_t digest = 0;
  for (;;) {
    int64_t offset = 0;
    std::string bytes;
    uint64_t count = 0;
    uint32_t sum = 0;
    switch (ReadEntry(reader, &offset, &bytes, &count, &sum)) {
      case Entry::Record:
        ++records;
        digest = digest * 31 + sum;
        continue;
      case Entry::End: {
        const bool whole = count == records && sum == digest && reader.AtEnd();
        reader.Release();
        return whole ? JournalState::Complete : JournalState::Damaged;
      }
      case Entry::CutShort: reader.Release(); return JournalState::Unfinished;
      case Entry::Bad:
        // A record torn by the kill is the journal's last bytes; anything
        // after a bad record means the journal itself is damaged.
        reader.Release();
        return reader.AtEnd() ? JournalState::Unfinished : JournalState::Damaged;
    }
  }
}

void PlayBack(const std::string& path, TFileStreamMy& data) {
  JournalReader reader(path);
  JournalIdentity identity;
  bool cut_short = false;
  if (!ReadHeader(reader, &identity, &cut_short))
    throw EStreamError(StreamFault::Io, path + " changed while it was played back");
  for (;;) {
    int64_t offset = 0;
    std::string bytes;
    uint64_t count = 0;
    uint32_t sum = 0;
    const Entry entry = ReadEntry(reader, &offset, &bytes, &count, &sum);
    if (entry == Entry::End) break;
    if (entry != Entry::Record)
      throw EStreamError(StreamFault::Io, path + " changed while it was played back");
    data.SetPosition(offset);
    data.WriteExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  reader.Release();
}
