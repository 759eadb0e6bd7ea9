/*
 * Reads an ECM file as the bytes it decodes to, and writes one from a BIN. Opening walks the chain
 * of record headers once, adding up decoded sizes and noting in marks_ where each 64 KiB stretch
 * of output begins; a read starts from the mark for its stretch, parses on from there and rebuilds
 * just the sectors it touches. Both directions share BuildSector: the encoder drops a sector's
 * derivable bytes only after rebuilding them and comparing. Reads go through one window and one
 * file position held in the object, so they must not run side by side on the same object.
 */
#include "disc/image/ecm_file.h"
#include "disc/image/sector_file.h"

#include <algorithm>
#include <cstring>

#include "disc/image/disc_error.h"
#include "io/progress.h"
#include "sector/edc_ecc.h"
#include "sector/sector_format.h"

namespace {

constexpr char kMagic[4] = {'E', 'C', 'M', '\0'};
constexpr int64_t kStretch = int64_t{64} * 1024;
constexpr int64_t kRaw = int64_t{kRawSectorSize}, kXa = int64_t{kXaSectorSize};
constexpr int64_t kData = int64_t{kUserDataSize}, kForm2Data = int64_t{kForm2PayloadSize};
// A record stores its count less one, and this stored value means the end record instead, so the
// largest count a record can carry is 0xFFFFFFFF.
constexpr uint64_t kEndCount = 0xFFFFFFFF;

// What a unit of each record type takes in the file and gives decoded.
constexpr int64_t kStored[4] = {1, 3 + kData, 4 + kData, 4 + kForm2Data};
constexpr int64_t kDecoded[4] = {1, kRaw, kXa, kXa};

// The sector a stored unit of type 1, 2 or 3 gives, whole (2352 bytes; for
// types 2 and 3 its first 16 bytes are not part of the decoded bytes).
void BuildSector(int type, const uint8_t* stored, uint8_t* sector) {
  // Callers pass uninitialised arrays, so what is neither copied below nor set by RepairSector
  // must be given a fixed value here, or encoder and decoder could disagree. For types 2 and 3 the
  // three address bytes stay zero.
  std::memset(sector, 0, kRawSectorSize);
  std::memcpy(sector, kSyncPattern, kSyncSize);
  if (type == 1) {
    std::memcpy(sector + kSyncSize, stored, 3);
    sector[kModeByte] = 1;
    std::memcpy(sector + kHeaderEnd, stored + 3, kUserDataSize);
    RepairSector(sector, SectorKind::Mode1);
    return;
  }
  sector[kModeByte] = 2;
  std::memcpy(sector + kHeaderEnd, stored, 4);
  // The subheader stands twice in the sector but is stored once; StoredForm refuses a sector whose
  // two copies differ.
  std::memcpy(sector + kHeaderEnd + 4, stored, 4);
  std::memcpy(sector + kHeaderEnd + kSubheaderSize, stored + 4,
              static_cast<size_t>(type == 2 ? kData : kForm2Data));
  RepairSector(sector, type == 2 ? SectorKind::Mode2Form1 : SectorKind::Mode2Form2);
}

// Appends a record header: the type in the low two bits of the first byte, five bits of `num`
// above it, then seven bits a byte, lowest first, with the top bit set while more follow. For 100
// sectors of type 1, `num` is 99: its low five bits are 3, giving 0x0D, or 0x8D with the top bit,
// and the remaining 3 gives 0x03.
void PutCount(int type, uint64_t num, std::string* out) {
  uint8_t c = static_cast<uint8_t>(static_cast<uint64_t>(type) | (num & 0x1F) << 2);
  num >>= 5;
  while (true) {
    if (num != 0) c |= 0x80;
    out->push_back(static_cast<char>(c));
    if (num == 0) return;
    c = static_cast<uint8_t>(num & 0x7F);
    num >>= 7;
  }
}

}  // namespace

bool LooksLikeEcm(std::string_view head) {
  return head.size() >= 4 && std::memcmp(head.data(), kMagic, 4) == 0;
}

bool EcmImage::ParseRecord(int64_t header, Record* record, int64_t* next, std::string* error) {
  uint8_t bytes[5] = {};
  // Five bytes carry 5 + 4 * 7 = 33 bits, enough for a 32-bit count. Near the file's end there are
  // fewer to fetch, and the loop below must not go past them.
  const int64_t room = std::min<int64_t>(5, file_size_ - header);
  if (room <= 0) {
    *error = "the file ends before its end record";
    return false;
  }
  Fetch(header, room, bytes);
  uint64_t num = bytes[0] >> 2 & 0x1F;
  int length = 1;
  for (int shift = 5; bytes[length - 1] & 0x80; shift += 7) {
    if (length == 5 || length >= room) {
      *error = "a record's count is not whole";
      return false;
    }
    num |= static_cast<uint64_t>(bytes[length] & 0x7F) << shift;
    ++length;
  }
  record->type = bytes[0] & 3;
  record->in = header + length;
  if (num == kEndCount) {
    record->count = -1;
    *next = record->in;
    return true;
  }
  // The 33rd bit can still be set in a five-byte count, so the range needs its own check.
  if (num > kEndCount) {
    *error = "a record's count is out of range";
    return false;
  }
  record->count = static_cast<int64_t>(num) + 1;
  // The count is below 2^32 and a unit is a few thousand bytes at most, so the product stays well
  // within 64 bits.
  const int64_t stored = record->count * kStored[record->type];
  // The 4 bytes kept back are the EDC that closes the file. Comparing with the room left also
  // catches a header that already reaches into them, since the room is then zero or negative and
  // `stored` is at least 1.
  if (stored > file_size_ - 4 - record->in) {
    *error = "a record of " + std::to_string(record->count) +
             (record->type == 0 ? " bytes" : " sectors") + " runs past the file's end";
    return false;
  }
  *next = record->in + stored;
  return true;
}

EcmImage::EcmImage(std::unique_ptr<TFileStreamMy> file, const std::string& name)
    : file_(std::move(file)), name_(name) {
  char magic[4] = {};
  file_size_ = file_->Size();
  const int64_t file_size = file_size_;
  if (file_size >= 4) {
    file_->SetPosition(0);
    file_->ReadExact(magic, 4);
  }
  if (file_size < 4 || std::memcmp(magic, kMagic, 4) != 0)
    throw EDiscError(DiscFault::BadInput, name_ + ": not an ECM file (no \"ECM\" magic)");
  int64_t header = 4;
  // Each header is at least one byte long, so `next` moves forward every time and the walk ends at
  // the end record or with an error.
  while (true) {
    Record record;
    int64_t next = 0;
    std::string error;
    if (!ParseRecord(header, &record, &next, &error))
      throw EDiscError(DiscFault::BadInput,
                       name_ + ": the record at byte " + std::to_string(header) + ": " + error);
    if (record.count < 0) {
      end_ = header;
      if (file_size - next != 4)
        throw EDiscError(DiscFault::BadInput, name_ + ": " + std::to_string(file_size - next) +
                                                  " bytes after the end record at byte " +
                                                  std::to_string(header) +
                                                  ", not the 4 of its EDC");
      uint8_t edc[4];
      file_->SetPosition(next);
      file_->ReadExact(edc, 4);
      // Low byte first, as EcmWriter::Finish writes it. Opening only keeps the value; comparing it
      // takes a full decode, which is left to CheckAll.
      edc_ = static_cast<uint32_t>(edc[0]) | static_cast<uint32_t>(edc[1]) << 8 |
             static_cast<uint32_t>(edc[2]) << 16 | static_cast<uint32_t>(edc[3]) << 24;
      break;
    }
    // If the first record decodes to 150000 bytes, the stretches at 0, 65536 and 131072 get the
    // mark (4, 0), and the next mark belongs to whichever record covers byte 196608. A unit
    // decodes to only slightly more than it stores, so size_ and marks_ stay in proportion to the
    // file's size.
    const int64_t decoded = record.count * kDecoded[record.type];
    // Every stretch that begins inside this record starts its walk here.
    while (static_cast<int64_t>(marks_.size()) * kStretch < size_ + decoded)
      marks_.emplace_back(header, size_);
    size_ += decoded;
    header = next;
  }
}

// `from` counts decoded bytes from the record's start, and the caller keeps `from + count` within
// the record.
void EcmImage::DecodeRecordPart(const Record& record, int64_t from, int64_t count, uint8_t* bytes) {
  if (record.type == 0) {
    Fetch(record.in + from, count, bytes);
    return;
  }
  const int64_t unit = kDecoded[record.type], stored = kStored[record.type];
  std::vector<uint8_t> in(static_cast<size_t>(stored));
  uint8_t sector[kRawSectorSize];
  const int64_t skip = record.type == 1 ? 0 : int64_t{kHeaderEnd};
  while (count > 0) {
    // For type 2 with `from` 5000 and `count` 3000, the first turn takes sector 2 from byte 328
    // and copies 2008 bytes; the second starts at 7008, the beginning of sector 3, and copies the
    // last 992.
    const int64_t k = from / unit, within = from % unit;
    Fetch(record.in + k * stored, stored, in.data());
    BuildSector(record.type, in.data(), sector);
    const int64_t n = std::min(count, unit - within);
    std::memcpy(bytes, sector + skip + within, static_cast<size_t>(n));
    bytes += n;
    from += n;
    count -= n;
  }
}

void EcmImage::Fetch(int64_t at, int64_t count, uint8_t* bytes) {
  constexpr int64_t kWindow = int64_t{256} * 1024;
  // A request larger than the window is read straight into the caller's buffer and leaves the
  // window as it was, still matching window_at_.
  if (count > kWindow) {
    file_->SetPosition(at);
    file_->ReadExact(bytes, count);
    return;
  }
  // A new window starts at the byte asked for, which suits walks that go forward through the file.
  if (window_at_ < 0 || at < window_at_ ||
      at + count > window_at_ + static_cast<int64_t>(window_.size())) {
    window_.resize(static_cast<size_t>(std::min(kWindow, file_size_ - at)));
    file_->SetPosition(at);
    file_->ReadExact(window_.data(), static_cast<int64_t>(window_.size()));
    window_at_ = at;
  }
  std::memcpy(bytes, window_.data() + (at - window_at_), static_cast<size_t>(count));
}

// The range must lie within Size(): marks_ is indexed without a check and has entries only for
// stretches that begin below size_. A count of zero returns before the lookup, so an empty read at
// the very end is allowed.
void EcmImage::Read(int64_t at, int64_t count, uint8_t* bytes) {
  if (count <= 0) return;
  auto [header, out] = marks_[static_cast<size_t>(at / kStretch)];
  while (count > 0) {
    Record record;
    int64_t next = 0;
    std::string error;
    // Record headers are not kept in memory, so they are parsed again here. They all passed when
    // the file was opened, and a failure now means its bytes are no longer the same.
    if (!ParseRecord(header, &record, &next, &error) || record.count < 0)
      throw EDiscError(DiscFault::BadInput, name_ + ": the record at byte " +
                                                std::to_string(header) + " changed while read");
    const int64_t decoded = record.count * kDecoded[record.type];
    // The mark gives the record holding the stretch's first byte, which may end before `at`; such
    // records are stepped over without decoding.
    if (at < out + decoded) {
      const int64_t n = std::min(count, out + decoded - at);
      DecodeRecordPart(record, at - out, n, bytes);
      bytes += n;
      at += n;
      count -= n;
    }
    out += decoded;
    header = next;
  }
}

// The EDC is carried from one buffer to the next, so the reads must be in order and without gaps.
// The buffer is 256 raw sectors, so an image of Mode 1 sectors alone has none rebuilt twice.
bool EcmImage::CheckAll() {
  std::vector<uint8_t> buffer(static_cast<size_t>(kRaw) * 256);
  uint32_t edc = 0;
  for (int64_t at = 0; at < size_;) {
    const int64_t n = std::min<int64_t>(size_ - at, static_cast<int64_t>(buffer.size()));
    Read(at, n, buffer.data());
    edc = ContinueEdc(edc, buffer.data(), static_cast<size_t>(n));
    at += n;
  }
  return edc == edc_;
}

namespace {

// The records of an ECM file as they are made: units of one type gathered,
// then written with their count.
class EcmWriter {
 public:
  // The magic waits in held_ with the records, so nothing reaches the file until a flush finds
  // enough gathered or Finish is called; without Finish the rest is lost.
  explicit EcmWriter(TFileStreamMy& out) : out_(out) { held_.append(kMagic, 4); }
  void Add(int type, const uint8_t* stored) {
    if (type != type_ || units_ >= kMaxUnits) Flush();
    type_ = type;
    payload_.append(reinterpret_cast<const char*>(stored), static_cast<size_t>(kStored[type]));
    ++units_;
  }
  void AddBytes(const uint8_t* bytes, int64_t count) {
    if (count <= 0) return;
    // The limit is tested before the bytes are added, so a record may exceed kMaxBytes by part of
    // one call's bytes. units_ counts bytes for type 0 and sectors for the others.
    if (type_ != 0 || units_ >= kMaxBytes) Flush();
    type_ = 0;
    payload_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    units_ += static_cast<uint64_t>(count);
  }
  void Finish(uint32_t edc) {
    Flush();
    std::string tail;
    // The end mark is passed as it is, not less one as in Flush, and comes out as FC FF FF FF 3F.
    PutCount(0, kEndCount, &tail);
    for (int i = 0; i < 4; ++i) tail.push_back(static_cast<char>(edc >> (8 * i)));
    held_ += tail;
    out_.WriteExact(held_.data(), static_cast<int64_t>(held_.size()));
    held_.clear();
  }

 private:
  static constexpr uint64_t kMaxUnits = 1024, kMaxBytes = uint64_t{1} << 20;
  void Flush() {
    // Besides sparing empty records, this keeps `units_ - 1` from wrapping round to a huge count.
    if (units_ == 0) return;
    PutCount(type_, units_ - 1, &held_);
    held_ += payload_;
    payload_.clear();
    units_ = 0;
    // Written in large requests: a record may be a few bytes.
    if (held_.size() >= kMaxBytes) {
      out_.WriteExact(held_.data(), static_cast<int64_t>(held_.size()));
      held_.clear();
    }
  }
  TFileStreamMy& out_;
  std::string held_;  // records not yet written
  int type_ = 0;
  uint64_t units_ = 0;
  std::string payload_;
};

// The type that stores `sector` (2352 bytes, or from its subheader on when
// `xa`) without what its data gives again, with its stored bytes; 0 when
// none gives it back byte for byte.
int StoredForm(const uint8_t* bytes, bool xa, uint8_t* stored) {
  uint8_t sector[kRawSectorSize], again[kRawSectorSize];
  // The 16 bytes missing from a 2336-byte sector are filled in so that ClassifySector sees a whole
  // one.
  if (xa) {
    std::memcpy(sector, kSyncPattern, kSyncSize);
    sector[12] = sector[13] = sector[14] = 0;
    sector[kModeByte] = 2;
    std::memcpy(sector + kHeaderEnd, bytes, kXaSectorSize);
  } else {
    std::memcpy(sector, bytes, kRawSectorSize);
  }
  const SectorKind kind = ClassifySector(sector);
  int type = 0;
  // A type 1 unit decodes to 2352 bytes, so it can never stand for a 2336-byte sector.
  if (kind == SectorKind::Mode1 && !xa) {
    type = 1;
    std::memcpy(stored, sector + kSyncSize, 3);
    std::memcpy(stored + 3, sector + kHeaderEnd, kUserDataSize);
  } else if ((kind == SectorKind::Mode2Form1 || kind == SectorKind::Mode2Form2) &&
             std::memcmp(sector + kHeaderEnd, sector + kHeaderEnd + 4, 4) == 0) {
    type = kind == SectorKind::Mode2Form1 ? 2 : 3;
    std::memcpy(stored, sector + kHeaderEnd, 4);
    std::memcpy(stored + 4, sector + kHeaderEnd + kSubheaderSize,
                static_cast<size_t>(type == 2 ? kData : kForm2Data));
  } else {
    return 0;
  }
  // This comparison is what makes leaving bytes out lossless: a sector that differs in a single
  // byte from its rebuilt form is stored plain. For types 2 and 3 it starts after the header,
  // which the unit does not hold.
  BuildSector(type, stored, again);
  const size_t from = type == 1 ? 0 : kHeaderEnd;
  return std::memcmp(sector + from, again + from, kRawSectorSize - from) == 0 ? type : 0;
}

}  // namespace

void EncodeEcm(TrackBytes& bin, int sector_size, TFileStreamMy& out) {
  EcmWriter writer(out);
  const bool xa = sector_size == kXa;
  // Any other sector size gives 0, which skips the sector loop and stores the whole input as plain
  // bytes.
  const int64_t unit = xa || sector_size == kRaw ? sector_size : 0;
  // A whole number of sectors, so each turn starts on a sector boundary and only the last can
  // leave a part of one.
  std::vector<uint8_t> buffer(static_cast<size_t>((unit > 0 ? unit : kRaw) * 256));
  uint8_t stored[kStored[3]];
  uint32_t edc = 0;
  const int64_t size = bin.Size();
  for (int64_t at = 0; at < size;) {
    const int64_t n = std::min<int64_t>(size - at, static_cast<int64_t>(buffer.size()));
    bin.Read(at, n, buffer.data());
    edc = ContinueEdc(edc, buffer.data(), static_cast<size_t>(n));
    int64_t done = 0;
    for (; unit > 0 && done + unit <= n; done += unit) {
      const uint8_t* sector = buffer.data() + done;
      const int type = StoredForm(sector, xa, stored);
      if (type == 0) {
        writer.AddBytes(sector, unit);
        continue;
      }
      // Types 2 and 3 decode without these 16 bytes, so a raw Mode 2 sector becomes a short plain
      // record followed by a sector record.
      if (!xa && type != 1) writer.AddBytes(sector, kHeaderEnd);  // its sync and header
      writer.Add(type, stored);
    }
    writer.AddBytes(buffer.data() + done, n - done);  // no whole sector
    progress::Step(n);
    at += n;
  }
  writer.Finish(edc);
}

std::optional<DiscLayout> ReadEcmLayout(ImageProbe& probe) {
  if (!LooksLikeEcm(probe.head)) return std::nullopt;
  // The same file is opened again below for the decoder. From here on a malformed file throws;
  // nullopt is returned only when the magic is absent.
  probe.file->Release();
  EcmImage decoded(OpenImageFile(probe.image, false, ""), probe.image);
  DiscLayout layout = LayoutOfSectorFile(probe.image, decoded);
  // The layout was worked out from decoded bytes, so each track has to say that its file holds
  // them as ECM.
  for (Track& track : layout.tracks) track.coding = FileCoding::Ecm;
  decoded.file().Release();
  return layout;
}
