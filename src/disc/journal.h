// The journal of a replace: the original bytes of every sector it will
// change, on the disk beside the image before the image is touched, and
// removed once the image holds the new bytes on the disk.  Killed at any
// point, a replace leaves the old image, the new one, or the old one after
// `recover` plays the journal back.
//
// The file: a header (magic, the data file's name and size, a checksum of
// its sector 16, which no replace changes), then records (the byte of the
// data file, the original bytes, a checksum), then an end record (the count
// of records and a checksum).  Numbers are little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/file_stream.h"

// IMAGE + ".zudrel-journal".
std::string JournalName(const std::string& image);

// What a journal says about the image it belongs to.
struct JournalIdentity {
  std::string data_file;  // the name of the file written, without its folder
  uint64_t size = 0;
  uint32_t fingerprint = 0;  // checksum of sector 16 of the data track
  bool operator==(const JournalIdentity&) const = default;
};

// Writes a journal.  Create makes the file (it must not exist); Finish
// writes the end record and puts the journal and its folder entry on the
// disk.  Every failure throws EStreamError.
class JournalWriter {
 public:
  JournalWriter(const std::string& path, const JournalIdentity& identity);
  void Add(int64_t offset, const uint8_t* bytes, size_t size);
  void Finish();

 private:
  std::string path_;
  std::unique_ptr<TFileStreamMy> file_;
  uint64_t records_ = 0;
  uint32_t digest_ = 0;
};

enum class JournalState {
  Complete,    // every record and the end record are whole: it can be played back
  Unfinished,  // it ends before its end record: the image was not yet written
  Damaged,     // a checksum fails, or it is no journal
};

// Goes through the journal at `path` without changing anything.
// *identity is what its header says (when the header is whole).  Throws
// EStreamError when it cannot be read.
JournalState CheckJournal(const std::string& path, JournalIdentity* identity);

// Writes every record's bytes back to `data` at their places.  The journal
// must be Complete.  Throws EStreamError.
void PlayBack(const std::string& path, TFileStreamMy& data);

// The largest record a journal holds.
constexpr size_t kMaxJournalRecord = size_t{1} << 20;
