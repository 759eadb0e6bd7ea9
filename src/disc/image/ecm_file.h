// ECM files: a BIN with the sync, EDC and ECC of its data sectors left out,
// since they follow from the rest.  "ECM\0", then records (a type and a
// count: bytes as they are, Mode 1 sectors as address + data, Mode 2 Form 1
// and Form 2 sectors as subheader + data, the last two without their first
// 16 bytes), an end record, and the EDC of every byte decoded.  The file is
// outside input: every record is checked against the file's size before a
// byte is decoded, and what is kept of it is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disc/image/disc_layout.h"
#include "disc/image/track_bytes.h"
#include "io/file_stream.h"

// True when `head` begins with the ECM magic.
bool LooksLikeEcm(std::string_view head);

// An ECM file as the BIN it decodes to, read at random.  Its records are
// gone through once when it is opened (work bounded by the file's size);
// one place a 64 KiB stretch of decoded bytes is kept, so that a read walks
// at most the records of one stretch.
class EcmImage : public TrackBytes {
 public:
  // Throws EDiscError(BadInput) naming `name` and the byte of a record that
  // is not whole, runs past the file, or has an unknown type, or of a file
  // without the magic or the end record; EStreamError when a read fails.
  EcmImage(std::unique_ptr<TFileStreamMy> file, const std::string& name);

  int64_t Size() const override { return size_; }
  void Read(int64_t at, int64_t count, uint8_t* bytes) override;
  // Decodes every byte and compares their EDC with the one the file ends
  // with; false when they differ.
  bool CheckAll();
  TFileStreamMy& file() override { return *file_; }

 private:
  struct Record {
    int type = 0;
    int64_t count = 0;  // bytes (type 0) or sectors
    int64_t in = 0;     // its first stored byte in the file
    int64_t out = 0;    // its first decoded byte
  };
  // The record at `header` of the file, and where the next one starts.
  bool ParseRecord(int64_t header, Record* record, int64_t* next, std::string* error);
  void DecodeRecordPart(const Record& record, int64_t from, int64_t count, uint8_t* bytes);
  // `count` bytes of the file from `at`, through a window of it: records
  // are often a few bytes, and each would otherwise be a read of its own.
  void Fetch(int64_t at, int64_t count, uint8_t* bytes);

  std::unique_ptr<TFileStreamMy> file_;
  std::string name_;
  int64_t file_size_ = 0;
  std::vector<uint8_t> window_;
  int64_t window_at_ = -1;
  int64_t size_ = 0;
  uint32_t edc_ = 0;  // the EDC the file ends with
  int64_t end_ = 0;   // the byte of the end record
  // For each 64 KiB stretch of decoded bytes, the record its first byte is
  // in: the record's byte in the file and its first decoded byte.
  std::vector<std::pair<int64_t, int64_t>> marks_;
};

// Writes `bin` (a BIN of `sector_size`-byte sectors: 2352, or 2336 for
// Mode 2 without sync and header) as ECM to `out`: each sector whose sync,
// EDC and ECC its data gives again byte for byte is stored without them,
// every other byte as it is.  Throws EStreamError.
void EncodeEcm(TrackBytes& bin, int sector_size, TFileStreamMy& out);

// The reader of an ECM file of a BIN: the BIN's one track, its bytes the
// ECM file's decoded.
std::optional<DiscLayout> ReadEcmLayout(ImageProbe& probe);
