/*
 * Writes PPF 3.0 patches and reads 1.0 to 3.0. The writer puts the header out when constructed,
 * then turns literals into records while copies merely advance its place, and ends with the
 * optional text. Reading parses the header and finds where the records end, then checks the source
 * against the block and, given undo data, against the records, and only then puts bytes into the
 * target. The reading functions share the patch's position, so those that look aside at a record's
 * bytes must restore it before going on.
 */
#include "disc/patch/ppf_patch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc/image/disc_error.h"

namespace {

constexpr const char kBegin[] = "@BEGIN_FILE_ID.DIZ";
constexpr const char kEnd[] = "@END_FILE_ID.DIZ";
// Less one for the terminating zero, which is not part of the marks in the patch: 18 and 16 bytes.
constexpr int64_t kBeginSize = sizeof kBegin - 1, kEndSize = sizeof kEnd - 1;
constexpr int64_t kDescription = 50;
constexpr size_t kMaxFileId = 3072;
// A record's length is stored in one byte.
constexpr int64_t kMaxRecord = 255;

class PpfWriter : public DeltaSink {
 public:
  // The order of these bytes is the one ReadHead expects: 5 of magic, the version byte, 50 of
  // description padded with spaces, then four single bytes, 60 in all before the block. `source`
  // is read here alone and not kept, while `out` must outlive the writer.
  PpfWriter(PatchOut& out, PatchSource& source, const std::string& description, std::string file_id)
      : out_(out), file_id_(std::move(file_id)) {
    out_.Put(reinterpret_cast<const uint8_t*>("PPF30"), 5);
    out_.Byte(2);
    std::string text = description.substr(0, kDescription);
    text.resize(kDescription, ' ');
    out_.Put(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // The block must lie whole within the source, so a file under 38688 bytes (37664 + 1024) gets
    // a patch without one.
    const bool block = source.Size() >= kPpfBlockAt + kPpfBlockSize;
    out_.Byte(0);  // a BIN
    out_.Byte(block ? 1 : 0);
    out_.Byte(1);  // undo data
    out_.Byte(0);
    if (block) {
      uint8_t bytes[kPpfBlockSize];
      source.Read(kPpfBlockAt, kPpfBlockSize, bytes);
      out_.Put(bytes, sizeof bytes);
    }
  }
  // PPF has no copy record: bytes no record names stay as they are, so only the place moves on.
  // The source offset given is not looked at.
  void Copy(int64_t, const uint8_t*, int64_t count) override { at_ += count; }
  bool NeedsAllBytes() const override { return false; }
  void Literal(const uint8_t* bytes, int64_t count, const uint8_t* before,
               int64_t before_count) override {
    // A long literal is cut into records: 600 bytes at place 1000 become 255 at 1000, 255 at 1255
    // and 90 at 1510. Each record is an 8-byte place, a length byte, the new bytes and as many
    // undo bytes.
    for (int64_t done = 0; done < count;) {
      const int64_t n = std::min(count - done, kMaxRecord);
      out_.Little(static_cast<uint64_t>(at_ + done), 8);
      out_.Byte(static_cast<uint8_t>(n));
      out_.Put(bytes + done, static_cast<size_t>(n));
      // Past the old end there is nothing to restore, but the header promised undo data for every
      // record, so zeros fill it up to the same length.
      for (int64_t i = done; i < done + n; ++i) out_.Byte(i < before_count ? before[i] : 0);
      done += n;
    }
    at_ += count;
  }
  void Finish(uint32_t, uint32_t) override {
    // The length comes last and counts the text without its marks, so that a reader can find the
    // text from the patch's end. Both checksums passed in are unused.
    if (!file_id_.empty()) {
      const std::string text = file_id_.substr(0, kMaxFileId);
      out_.Put(reinterpret_cast<const uint8_t*>(kBegin), kBeginSize);
      out_.Put(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      out_.Put(reinterpret_cast<const uint8_t*>(kEnd), kEndSize);
      out_.Little(text.size(), 2);
    }
    out_.Flush();
  }

 private:
  PatchOut& out_;
  std::string file_id_;
  int64_t at_ = 0;
};

struct PpfHead {
  int version = 3;
  std::string description;
  int image_type = 0;
  bool block = false, undo = false;
  uint8_t block_bytes[kPpfBlockSize] = {};
  int64_t records = 0, records_end = 0;  // where the records start and end
  int64_t size = -1;                     // 2.0: the image's size
};

PpfHead ReadHead(PatchBytes& patch) {
  PpfHead head;
  uint8_t magic[6];
  // 56 is the 6 bytes of magic and the 50 of description, the part common to the three versions.
  if (patch.size() < 56) patch.Damaged("too short for a PPF patch");
  patch.Seek(0);
  patch.Read(magic, 6);
  // The version appears twice and both must agree: '3' as a digit goes with a last byte of 2, '1'
  // with 0.
  if (std::memcmp(magic, "PPF", 3) != 0 || magic[4] != '0' || magic[3] < '1' || magic[3] > '3' ||
      magic[5] != magic[3] - '1')
    patch.Damaged("not a PPF patch");
  head.version = magic[3] - '0';
  head.description.resize(kDescription);
  patch.Read(reinterpret_cast<uint8_t*>(head.description.data()), kDescription);
  // Takes off the padding; a description of nothing but spaces or zeros becomes empty.
  while (!head.description.empty() &&
         (head.description.back() == ' ' || head.description.back() == '\0'))
    head.description.pop_back();
  // Version 3 says by flags whether a block and undo data follow, version 2 has the image's size
  // and always a block, and version 1 has neither, its records starting at byte 56.
  if (head.version == 3) {
    head.image_type = patch.Byte();
    head.block = patch.Byte() != 0;
    head.undo = patch.Byte() != 0;
    patch.Byte();
    if (head.image_type > 1) patch.Damaged("an image type PPF does not have");
  } else if (head.version == 2) {
    head.size = static_cast<int64_t>(patch.Little(4));
    head.block = true;
  }
  if (head.block) patch.Read(head.block_bytes, kPpfBlockSize);
  head.records = patch.position();
  head.records_end = patch.size();
  // A file_id.diz at the end: its length after its end mark.
  const int length_bytes = head.version == 3 ? 2 : 4;
  // Looked for from the end backwards, and only if both marks and the length would fit behind the
  // header. Without an end mark the records simply run to the end of the patch.
  if (head.version > 1 && patch.size() - head.records >= kBeginSize + kEndSize + length_bytes) {
    uint8_t end[kEndSize];
    patch.Seek(patch.size() - length_bytes - kEndSize);
    patch.Read(end, kEndSize);
    if (std::memcmp(end, kEnd, kEndSize) == 0) {
      const int64_t length = static_cast<int64_t>(patch.Little(length_bytes));
      // For a version 3 text of 100 bytes this is the size less 136: 2 + 16 + 100 + 18. The length
      // comes from the patch itself, so the result is compared with the start of the records
      // before it is used to seek.
      const int64_t begin = patch.size() - length_bytes - kEndSize - length - kBeginSize;
      uint8_t mark[kBeginSize];
      if (begin < head.records) patch.Damaged("a file_id.diz longer than the patch");
      patch.Seek(begin);
      patch.Read(mark, kBeginSize);
      if (std::memcmp(mark, kBegin, kBeginSize) != 0)
        patch.Damaged("a file_id.diz without its mark");
      head.records_end = begin;
    }
  }
  return head;
}

// Passes quietly when the patch has neither a size nor a block. A source too short to hold the
// block is a failure, not a check left out.
void CheckBlock(PatchBytes& patch, const PpfHead& head, PatchSource& source) {
  if (head.size >= 0 && head.size != source.Size())
    throw EDiscError(DiscFault::BadInput, patch.name() + " is for a file of " +
                                              std::to_string(head.size) + " bytes, not one of " +
                                              std::to_string(source.Size()));
  if (!head.block) return;
  const int64_t at = head.image_type == 1 ? 0x80A0 : kPpfBlockAt;
  uint8_t bytes[kPpfBlockSize];
  if (source.Size() < at + kPpfBlockSize)
    throw EDiscError(DiscFault::BadInput,
                     "the file is too short for " + patch.name() + "'s block check");
  source.Read(at, kPpfBlockSize, bytes);
  for (int64_t i = 0; i < kPpfBlockSize; ++i)
    if (bytes[i] != head.block_bytes[i])
      throw EDiscError(DiscFault::BadInput,
                       patch.name() + "'s block check differs from the file at byte " +
                           std::to_string(at + i) + ": the patch is for another image");
}

struct Record {
  int64_t offset = 0, size = 0;
  int64_t bytes = 0;  // where its new bytes are in the patch
};

// Leaves the patch at the next record, having stepped over the bytes without reading them; callers
// that want them seek to `record.bytes`.
Record NextRecord(PatchBytes& patch, const PpfHead& head) {
  Record record;
  record.offset = static_cast<int64_t>(patch.Little(head.version == 3 ? 8 : 4));
  record.size = patch.Byte();
  record.bytes = patch.position();
  // The limit of 2^50 also keeps offset + size from overflowing in the callers' sums. An 8-byte
  // place with its top bit set comes out negative and is refused too.
  if (record.offset < 0 || record.offset > (int64_t{1} << 50))
    patch.Damaged("a record's place too far");
  // With undo data a record holds its bytes twice, new then old, so a size of 90 spans 180. The
  // span must end by `records_end`, or the file_id.diz text would be taken for record bytes.
  const int64_t span = record.size * (head.undo ? 2 : 1);
  if (record.size == 0 || span > head.records_end - record.bytes)
    patch.Damaged(record.size == 0 ? "an empty record" : "a record past its end");
  patch.Seek(record.bytes + span);
  return record;
}

// True when the file holds every record's new bytes already: a patch that
// was applied, whose block check (of the image before it) the file then
// fails, is named as applied rather than as another image's.
bool HoldsAllRecords(PatchBytes& patch, const PpfHead& head, PatchSource& source) {
  patch.Seek(head.records);
  bool any = false;
  uint8_t now[kMaxRecord], made[kMaxRecord];
  while (patch.position() < head.records_end) {
    const Record record = NextRecord(patch, head);
    if (record.offset + record.size > source.Size()) return false;
    // The loop goes by the patch's position, so the place of the next record is kept and put back
    // after the new bytes are read.
    const int64_t after = patch.position();
    patch.Seek(record.bytes);
    patch.Read(made, record.size);
    patch.Seek(after);
    source.Read(record.offset, record.size, now);
    if (std::memcmp(now, made, static_cast<size_t>(record.size)) != 0) return false;
    any = true;
  }
  // False for a patch without records; otherwise its failed block check would be taken for a sign
  // that it was applied.
  return any;
}

}  // namespace

std::unique_ptr<DeltaSink> NewPpfWriter(PatchOut& out, PatchSource& source,
                                        const std::string& description,
                                        const std::string& file_id) {
  return std::make_unique<PpfWriter>(out, source, description, file_id);
}

bool PpfFits(PatchBytes& patch, PatchSource& source) {
  // Outside the try: a damaged header throws to the caller and does not count as a patch that
  // merely fails to fit.
  const PpfHead head = ReadHead(patch);
  try {
    CheckBlock(patch, head, source);
  } catch (const EDiscError&) {
    // A file the patch was applied to is its file too: the patch says so.
    return HoldsAllRecords(patch, head, source);
  }
  return true;
}

// Goes through the records twice, first to check and then to put, so that a refusal in the first
// pass comes before anything has reached `target`.
PatchFacts ReadPpf(PatchBytes& patch, PatchSource& source, PatchTarget& target, PatchWay way) {
  const PpfHead head = ReadHead(patch);
  if (way == PatchWay::Undo && !head.undo)
    throw EDiscError(DiscFault::BadInput, patch.name() + " has no undo data: it cannot be undone");
  // The block check is of the image before the patch; undone, the image is
  // checked against the records' new bytes instead.
  if (way == PatchWay::Apply) {
    try {
      CheckBlock(patch, head, source);
    } catch (const EDiscError&) {
      // Only the message changes for a patch already applied; for another image the block check's
      // own error goes on.
      if (!HoldsAllRecords(patch, head, source)) throw;
      throw EDiscError(DiscFault::BadInput,
                       "the file already holds " + patch.name() + "'s changes");
    }
  }
  // Every record read and checked before any is put.
  std::vector<Record> records;
  patch.Seek(head.records);
  int64_t size = source.Size();
  int64_t past_end = 0;             // record bytes past the file's end
  int64_t stale = -1, applied = 0;  // a record whose old bytes are not the file's
  uint8_t now[kMaxRecord], old[kMaxRecord], made[kMaxRecord];
  while (patch.position() < head.records_end) {
    const Record record = NextRecord(patch, head);
    records.push_back(record);
    patch.CheckTarget(static_cast<uint64_t>(record.offset) + static_cast<uint64_t>(record.size));
    size = std::max(size, record.offset + record.size);
    // Counts the part of each record beyond the old end. In a file of 1000 bytes, 20 at 990 add 10
    // and 20 at 1100 add 20, while the size grows by 120: the 90 bytes left over are in no record,
    // and the patch is refused below.
    past_end +=
        std::max<int64_t>(0, record.offset + record.size - std::max(record.offset, source.Size()));
    // There are old bytes to compare only with undo data, and only where the file has the whole
    // record.
    if (!head.undo || record.offset + record.size > source.Size()) continue;
    const int64_t after = patch.position();
    patch.Seek(record.bytes);
    patch.Read(made, record.size);
    patch.Read(old, record.size);
    patch.Seek(after);
    source.Read(record.offset, record.size, now);
    // Applying expects the bytes from before the patch, undoing those it made. A record that
    // differs is then tried against the other side, to tell a patch already applied, or not
    // applied at all, from a different file.
    const uint8_t* expected = way == PatchWay::Apply ? old : made;
    if (std::memcmp(now, expected, static_cast<size_t>(record.size)) != 0) {
      if (stale < 0) stale = record.offset;
      if (std::memcmp(now, way == PatchWay::Apply ? made : old, static_cast<size_t>(record.size)) ==
          0)
        ++applied;
    }
  }
  // A PPF patch grows a file by its records' bytes: a record further on
  // would leave a stretch of the file that no byte of the patch makes.
  if (size - source.Size() > past_end)
    throw EDiscError(DiscFault::BadInput,
                     patch.name() + " makes the file " + std::to_string(size) + " bytes long, " +
                         std::to_string(size - source.Size() - past_end) +
                         " bytes of them past its end in no record: it is not for this file");
  if (stale >= 0) {
    // The clearer message needs every record to hold the other side's bytes: with 2 of 3 doing so,
    // the first differing place is named instead.
    const bool all = applied == static_cast<int64_t>(records.size());
    throw EDiscError(
        DiscFault::BadInput,
        all ? (way == PatchWay::Apply ? "the file already holds " + patch.name() + "'s changes"
                                      : "the file does not hold " + patch.name() + "'s changes")
            : "the file differs at byte " + std::to_string(stale) + " from what " + patch.name() +
                  (way == PatchWay::Apply ? " was made for" : " makes"));
  }
  for (size_t i = 0; i < records.size(); ++i) {
    // Undo runs from the last record to the first, so where two cover the same byte the earlier
    // record's old byte is the last one put.
    const Record& record = records[way == PatchWay::Apply ? i : records.size() - 1 - i];
    // The undo bytes follow the new ones directly, hence the step of one record size.
    patch.Seek(record.bytes + (way == PatchWay::Undo ? record.size : 0));
    patch.Read(made, record.size);
    target.Put(record.offset, made, record.size);
  }
  PatchFacts facts;
  // Never below the source's size: undoing a patch that made the file longer does not report a
  // shorter one.
  facts.target_size = size;
  facts.description = head.description;
  facts.undo = head.undo;
  // True if the patch carried anything to hold the source against; a version 1 patch has none, and
  // is applied with its records' places checked but not the file's content.
  facts.source_checked = head.block || head.undo || head.size >= 0;
  return facts;
}
