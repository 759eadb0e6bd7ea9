/*
 * Keeps the bytes an edit is about to overwrite, so that a killed edit can be undone. The writer
 * builds the journal under a temporary name and renames it only when the end record is written, so
 * a journal at its final name was finished first. Checking, looking up kept bytes and playing back
 * all go through one forward-only reader and the same header and entry parsers, which bound each
 * record by the size the header gives. CheckJournal must have answered Complete before PlayBack,
 * which writes as it reads.
 */
#include "disc/journal/journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc/image/disc_image.h"
#include "io/file_system.h"
#include "sector/byte_order.h"
#include "sector/edc_ecc.h"

namespace {

// The first journals had one size and one fingerprint; they are still read.
constexpr char kMagic[8] = {'Z', 'U', 'D', 'R', 'E', 'L', 'J', '2'};
// Differs from the newer magic in the last byte only, so a file cut within its first seven bytes
// can be either kind.
constexpr char kMagicOne[8] = {'Z', 'U', 'D', 'R', 'E', 'L', 'J', '1'};
constexpr uint8_t kRecord = 'R', kSheet = 'S', kEnd = 'E';
constexpr size_t kMaxName = 1024;

void Put(std::string* out, uint64_t value, int bytes) {
  uint8_t at[8];
  PutLittleAt(at, value, bytes);
  out->append(reinterpret_cast<const char*>(at), static_cast<size_t>(bytes));
}

uint64_t Get(const uint8_t* in, int bytes) { return LittleAt(in, bytes); }

uint32_t Checksum(const std::string& bytes) {
  return ComputeEdc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// True when the `size` bytes could be the start of a journal.
bool BeginsJournal(const uint8_t* bytes, size_t size) {
  // Only the bytes that are there are compared. An empty file compares zero bytes and so counts as
  // the start of a journal, as a kill right after the file's creation would leave it.
  const size_t n = std::min(size, sizeof kMagic);
  return std::memcmp(bytes, kMagic, n) == 0 || std::memcmp(bytes, kMagicOne, n) == 0;
}

OpenRules RegularOnly() {
  OpenRules rules;
  rules.regular_only = true;
  return rules;
}

// Reads the journal front to back: the header, then each record in turn.
class JournalReader {
 public:
  explicit JournalReader(const std::string& path) : file_(path, OpenKind::Read, RegularOnly()) {
    size_ = file_.Size();
  }
  // False when the file ends first.
  bool Take(void* buffer, size_t count) {
    if (at_ + static_cast<int64_t>(count) > size_) return false;
    file_.ReadExact(buffer, static_cast<int64_t>(count));
    at_ += static_cast<int64_t>(count);
    return true;
  }
  // Up to `count` bytes; how many there were.
  size_t TakeSome(void* buffer, size_t count) {
    // Never more than what is left, so the Take below cannot refuse.
    const size_t n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - at_));
    Take(buffer, n);
    return n;
  }
  bool AtEnd() const { return at_ == size_; }
  void Release() { file_.Release(); }

 private:
  TFileStreamMy file_;
  int64_t size_ = 0, at_ = 0;
};

enum class Header { Whole, CutShort, NotAJournal, Bad };

Header ReadHeader(JournalReader& reader, JournalIdentity* identity) {
  uint8_t magic[sizeof kMagic] = {};
  const size_t got = reader.TakeSome(magic, sizeof magic);
  // Asked before the length test, so that a short file of something else is not taken for a
  // journal cut short.
  if (!BeginsJournal(magic, got)) return Header::NotAJournal;
  if (got < sizeof magic) return Header::CutShort;
  const bool first_kind = std::memcmp(magic, kMagicOne, sizeof magic) == 0;
  // Sizes, fingerprints and the name's length.
  uint8_t fixed[8 + 8 + 4 + 4 + 2];
  // The older header holds one size, one fingerprint and the name's length, 14 bytes; the newer
  // one holds 26.
  const size_t fixed_size = first_kind ? 8 + 4 + 2 : sizeof fixed;
  if (!reader.Take(fixed, fixed_size)) return Header::CutShort;
  if (first_kind) {
    // With both sizes equal, the rest of the code needs no case for the older kind: Matches
    // accepts just that size, and PlayBack cuts the file back to it.
    identity->size_before = identity->size_after = Get(fixed, 8);
    identity->fingerprint_before = identity->fingerprint_after =
        static_cast<uint32_t>(Get(fixed + 8, 4));
  } else {
    identity->size_before = Get(fixed, 8);
    identity->size_after = Get(fixed + 8, 8);
    identity->fingerprint_before = static_cast<uint32_t>(Get(fixed + 16, 4));
    identity->fingerprint_after = static_cast<uint32_t>(Get(fixed + 20, 4));
  }
  // The name's length is the last field of either layout: at byte 12 of 14, or at byte 24 of 26.
  const size_t name_length = static_cast<size_t>(Get(fixed + fixed_size - 2, 2));
  if (name_length == 0 || name_length > kMaxName) return Header::Bad;
  std::string name(name_length, '\0');
  uint8_t sum[4];
  if (!reader.Take(name.data(), name_length) || !reader.Take(sum, sizeof sum))
    return Header::CutShort;
  identity->data_file = name;
  const std::string header = std::string(reinterpret_cast<const char*>(magic), sizeof magic) +
                             std::string(reinterpret_cast<const char*>(fixed), fixed_size) + name;
  // The identity is filled in before this test, so a caller may rely on it only when the answer is
  // Whole.
  return Checksum(header) == Get(sum, 4) ? Header::Whole : Header::Bad;
}

// One record: its offset and bytes, the sheet's bytes, or the end.
enum class Entry { Record, Sheet, End, CutShort, Bad };

// A record must lie inside the data file as it was before the edit.
Entry ReadEntry(JournalReader& reader, const JournalIdentity& identity, int64_t* offset,
                std::string* bytes, uint64_t* count, uint32_t* sum) {
  uint8_t tag;
  if (!reader.Take(&tag, 1)) return Entry::CutShort;
  if (tag == kEnd) {
    uint8_t end[8 + 4];
    if (!reader.Take(end, sizeof end)) return Entry::CutShort;
    *count = Get(end, 8);
    *sum = static_cast<uint32_t>(Get(end + 8, 4));
    return Entry::End;
  }
  if (tag == kSheet) {
    uint8_t length_field[4];
    if (!reader.Take(length_field, sizeof length_field)) return Entry::CutShort;
    const size_t length = static_cast<size_t>(Get(length_field, 4));
    // Tested before the buffer is made, so that a broken length cannot ask for a huge one.
    if (length > kMaxCueBytes) return Entry::Bad;
    bytes->assign(length, '\0');
    uint8_t stored[4];
    if (!reader.Take(bytes->data(), length) || !reader.Take(stored, sizeof stored))
      return Entry::CutShort;
    std::string covered(1, static_cast<char>(tag));
    covered.append(reinterpret_cast<const char*>(length_field), sizeof length_field);
    covered += *bytes;
    *sum = Checksum(covered);
    return *sum == Get(stored, 4) ? Entry::Sheet : Entry::Bad;
  }
  if (tag != kRecord) return Entry::Bad;
  uint8_t fixed[8 + 4];
  if (!reader.Take(fixed, sizeof fixed)) return Entry::CutShort;
  const uint64_t at = Get(fixed, 8);
  const size_t length = static_cast<size_t>(Get(fixed + 8, 4));
  // The order matters: with `at` known to be no larger than the size, the subtraction cannot wrap,
  // whereas at + length could. For a size of 4096 and a record at 2048, a length of 2048 passes
  // and 2049 is Bad.
  if (length > kMaxJournalRecord || at > identity.size_before || length > identity.size_before - at)
    return Entry::Bad;
  *offset = static_cast<int64_t>(at);
  bytes->assign(length, '\0');
  uint8_t stored[4];
  if (!reader.Take(bytes->data(), length) || !reader.Take(stored, sizeof stored))
    return Entry::CutShort;
  std::string covered(1, static_cast<char>(tag));
  covered.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  covered += *bytes;
  *sum = Checksum(covered);
  // The sum goes back to the caller as well, which folds it into the digest that the end record is
  // compared with.
  return *sum == Get(stored, 4) ? Entry::Record : Entry::Bad;
}

}  // namespace

void ReplaceSheet(const std::string& sheet, const std::string& bytes) {
  const std::string fresh = NewSheetName(sheet);
  TFileStreamMy file(fresh, OpenKind::CreateNew);
  file.WriteExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  file.Release();
  // Only after the new bytes are written and released: the rename swaps the sheet in one step, so
  // its name never stands for a half-written file.
  RenameFileOver(fresh, sheet);
  SyncDirectory(FolderOf(sheet));
}

bool Matches(const JournalIdentity& identity, const ImageState& state, bool torn_sixteen) {
  // An edit may grow or shrink the file, so the sizes are put in order first. If it grows from
  // 1000 to 3000 bytes and is killed at 2000, the image still matches.
  const auto [low, high] = std::minmax(identity.size_before, identity.size_after);
  return !identity.data_file.empty() && identity.data_file == state.data_file &&
         state.size >= low && state.size <= high &&
         (torn_sixteen || state.fingerprint == identity.fingerprint_before ||
          state.fingerprint == identity.fingerprint_after);
}

namespace {

// The new name, free: a journal there is a killed edit's, written before the
// image was touched; anything else is the user's.
const std::string& FreeNewName(const std::string& fresh) {
  std::string what;
  switch (LookAtJournal(fresh, &what)) {
    case JournalPlace::Missing: break;
    // Must happen before the stream is opened, since CreateNew needs the name to be free. The
    // constructor calls this while making file_, after fresh_ is set, as the members are declared
    // in that order.
    case JournalPlace::Journal: RemoveFileAt(fresh); break;
    case JournalPlace::Other:
      throw EStreamError(StreamFault::Open,
                         fresh + " is there and is " + what + ", not a journal: move it away");
  }
  return fresh;
}

}  // namespace

JournalWriter::JournalWriter(const std::string& path, const JournalIdentity& identity)
    : path_(path),
      fresh_(NewJournalName(path)),
      file_(std::make_unique<TFileStreamMy>(FreeNewName(fresh_), OpenKind::CreateNew)) {
  std::string header(kMagic, sizeof kMagic);
  Put(&header, identity.size_before, 8);
  Put(&header, identity.size_after, 8);
  Put(&header, identity.fingerprint_before, 4);
  Put(&header, identity.fingerprint_after, 4);
  Put(&header, identity.data_file.size(), 2);
  header += identity.data_file;
  Put(&header, Checksum(header), 4);
  try {
    file_->WriteExact(header.data(), static_cast<int64_t>(header.size()));
  } catch (const EStreamError&) {
    // The destructor does not run for an object whose constructor throws, so the cleanup is done
    // here too. The stream goes before its file is removed.
    file_.reset();
    RemoveFileAt(fresh_);
    throw;
  }
  written_ = static_cast<int64_t>(header.size());
}

JournalWriter::~JournalWriter() {
  // Once the journal has been renamed, it must outlive the writer: it is what undoes the edit if
  // the edit is killed.
  if (finished_ || !file_) return;
  file_.reset();
  try {
    RemoveFileAt(fresh_);
  } catch (const EStreamError&) {
    // The edit fails and says so; the next edit or recover removes it.
  }
}

int64_t JournalWriter::Add(int64_t offset, const uint8_t* bytes, size_t size) {
  std::string record(1, static_cast<char>(kRecord));
  Put(&record, static_cast<uint64_t>(offset), 8);
  Put(&record, size, 4);
  record.append(reinterpret_cast<const char*>(bytes), size);
  const uint32_t sum = Checksum(record);
  Put(&record, sum, 4);
  file_->WriteExact(record.data(), static_cast<int64_t>(record.size()));
  // With a data file named "a.bin" the header takes 8 + 16 + 8 + 2 + 5 + 4 = 43 bytes, so the
  // first record's bytes are kept at 43 + 13 = 56.
  const int64_t at = written_ + 1 + 8 + 4;  // after the tag, the offset and the length
  written_ += static_cast<int64_t>(record.size());
  ++records_;
  // Must stay the same sum as in CheckJournal. The factor makes the order of records count, and
  // overflow wraps alike on both sides.
  digest_ = digest_ * 31 + sum;
  return at;
}

void JournalWriter::AddSheet(const std::string& sheet) {
  std::string record(1, static_cast<char>(kSheet));
  Put(&record, sheet.size(), 4);
  record += sheet;
  const uint32_t sum = Checksum(record);
  Put(&record, sum, 4);
  file_->WriteExact(record.data(), static_cast<int64_t>(record.size()));
  written_ += static_cast<int64_t>(record.size());
  // A sheet counts as a record and enters the digest like one, as CheckJournal's fall-through
  // expects.
  ++records_;
  digest_ = digest_ * 31 + sum;
}

void JournalWriter::Finish() {
  std::string end(1, static_cast<char>(kEnd));
  Put(&end, records_, 8);
  Put(&end, digest_, 4);
  file_->WriteExact(end.data(), static_cast<int64_t>(end.size()));
  file_->Release();  // flushes
  // The end record must be on the disk before the journal takes its final name, or a kill could
  // leave an unfinished journal there.
  RenameFileOver(fresh_, path_);
  // Set between the two calls on purpose: if the rename throws, the destructor still removes the
  // file at its new name; if only the folder's sync throws, the journal at its final name is left
  // in place.
  finished_ = true;
  SyncDirectory(FolderOf(path_));
}

JournalState CheckJournal(const std::string& path, JournalIdentity* identity,
                          std::optional<std::string>* sheet) {
  JournalReader reader(path);
  switch (ReadHeader(reader, identity)) {
    case Header::Whole: break;
    case Header::CutShort: reader.Release(); return JournalState::Unfinished;
    case Header::NotAJournal: reader.Release(); return JournalState::NotAJournal;
    case Header::Bad:
      // A header torn by the kill is the journal's last bytes.
      reader.Release();
      return reader.AtEnd() ? JournalState::Unfinished : JournalState::Damaged;
  }
  uint64_t records = 0;
  uint32_t digest = 0;
  bool seen_sheet = false;
  // Cleared only once the header is found whole; the earlier returns leave the caller's value as
  // it was.
  if (sheet) sheet->reset();
  for (;;) {
    int64_t offset = 0;
    std::string bytes;
    uint64_t count = 0;
    uint32_t sum = 0;
    switch (ReadEntry(reader, *identity, &offset, &bytes, &count, &sum)) {
      case Entry::Sheet:
        // One sheet at most: a second one is not what an edit writes.
        if (seen_sheet) {
          reader.Release();
          return JournalState::Damaged;
        }
        seen_sheet = true;
        // Handed over before the rest is checked, so the sheet is to be used only when the answer
        // is Complete.
        if (sheet) *sheet = bytes;
        [[fallthrough]];
      case Entry::Record:
        ++records;
        digest = digest * 31 + sum;
        continue;
      case Entry::End: {
        // The end record carries no checksum of its own: it must agree with the count and digest
        // worked out here, and nothing may follow it.
        const bool whole = count == records && sum == digest && reader.AtEnd();
        reader.Release();
        return whole ? JournalState::Complete : JournalState::Damaged;
      }
      case Entry::CutShort: reader.Release(); return JournalState::Unfinished;
      case Entry::Bad:
        // A record torn by the kill is the journal's last bytes; anything
        // after a bad record means the journal itself is damaged.
        reader.Release();
        // AtEnd looks only at the reader's counters, so it works after Release. A record refused
        // for its length or place has not had its bytes read, so if any follow, the answer is
        // Damaged.
        return reader.AtEnd() ? JournalState::Unfinished : JournalState::Damaged;
    }
  }
}

std::optional<std::string> KeptBytes(const std::string& path, int64_t offset, size_t size) {
  JournalReader reader(path);
  JournalIdentity identity;
  std::optional<std::string> kept;
  // A journal that cannot be used gives no bytes rather than an error. The end record is not asked
  // for: each record is vouched for by its own checksum.
  if (ReadHeader(reader, &identity) == Header::Whole) {
    for (;;) {
      int64_t at = 0;
      std::string bytes;
      uint64_t count = 0;
      uint32_t sum = 0;
      const Entry entry = ReadEntry(reader, identity, &at, &bytes, &count, &sum);
      if (entry == Entry::Sheet) continue;
      if (entry != Entry::Record) break;
      // The distance into the record is tested before it is taken from the size, which would
      // otherwise wrap. For 100 bytes at 3000 and a record of 2048 bytes at 2048, the distance is
      // 952 and 1096 bytes remain, so they fit. A range spread over two records is not pieced
      // together.
      if (at <= offset && offset - at <= static_cast<int64_t>(bytes.size()) &&
          bytes.size() - static_cast<size_t>(offset - at) >= size) {
        kept = bytes.substr(static_cast<size_t>(offset - at), size);
        break;
      }
    }
  }
  reader.Release();
  return kept;
}

void PlayBack(const std::string& path, TFileStreamMy& data) {
  JournalReader reader(path);
  JournalIdentity identity;
  // The header is read again not just to skip it: its size from before the edit bounds each record
  // below.
  if (ReadHeader(reader, &identity) != Header::Whole)
    throw EDiscError(DiscFault::Io, path + " changed while it was played back");
  for (;;) {
    int64_t offset = 0;
    std::string bytes;
    uint64_t count = 0;
    uint32_t sum = 0;
    const Entry entry = ReadEntry(reader, identity, &offset, &bytes, &count, &sum);
    if (entry == Entry::End) break;
    if (entry == Entry::Sheet) continue;
    if (entry != Entry::Record)
      throw EDiscError(DiscFault::Io, path + " changed while it was played back");
    // ReadEntry has already checked the record's sum and its place in the old file, so this write
    // never goes past the old end.
    data.SetPosition(offset);
    data.WriteExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  reader.Release();
  // Takes off what the edit added: a file grown from 1000 to 3000 bytes goes back to 1000. A file
  // that is already shorter is not lengthened here.
  if (static_cast<uint64_t>(data.Size()) > identity.size_before)
    data.TruncateTo(static_cast<int64_t>(identity.size_before));
}

JournalPlace LookAtJournal(const std::string& path, std::string* what) {
  const PathKind kind = PathKindOf(path);
  if (kind == PathKind::Missing) return JournalPlace::Missing;
  if (kind == PathKind::File) {
    TFileStreamMy file(path, OpenKind::Read, RegularOnly());
    uint8_t start[sizeof kMagic] = {};
    // A file shorter than the magic is read as far as it goes, and only that many bytes are
    // compared, not the zeros after them.
    const size_t got = static_cast<size_t>(std::min<int64_t>(file.Size(), sizeof start));
    file.ReadExact(start, static_cast<int64_t>(got));
    file.Release();
    if (BeginsJournal(start, got)) return JournalPlace::Journal;
  }
  *what = PathKindWords(kind);
  return JournalPlace::Other;
}
