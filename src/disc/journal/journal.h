// The journal of an edit: the original bytes of every sector it will
// change, on the disk beside the image before the image is touched, and
// removed once the image holds the new bytes on the disk.  Killed at any
// point, an edit leaves the old image, the new one, or the old one after
// `recover` plays the journal back.
//
// The file: a header (magic, the data file's size and the checksum of its
// sector 16 before and after the edit, its name), then records (the byte of
// the data file, the original bytes, a checksum; or, for an edit that
// rewrites the CUE sheet, the sheet's original bytes), then an end record
// (the count of records and a checksum).  Numbers are little-endian.  A journal
// is hostile input like the image: it is played back only onto the image it
// names, as that image is before or after the edit, and only inside the
// bytes the image had before it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "disc/image/side_names.h"
#include "io/file_stream.h"
#include "sector/sector_format.h"

// Replaces the CUE sheet `sheet` by `bytes` whole: they go to its new
// sheet's name (which must be free: a caller that knows a file there is a
// killed edit's removes it first), are put on the disk, and take the
// sheet's name.  Throws EStreamError.
void ReplaceSheet(const std::string& sheet, const std::string& bytes);

// The sector of the data track whose checksum tells an image from another:
// its first volume descriptor.
constexpr int64_t kFingerprintSector = kFirstVolumeDescriptor;

// The state of an image that a journal can be played back onto.
struct ImageState {
  std::string data_file;  // the name of the file written, without its folder
  uint64_t size = 0;
  uint32_t fingerprint = 0;  // checksum of sector 16 of the data track
};

// What a journal says of the image it belongs to, before and after the edit.
struct JournalIdentity {
  std::string data_file;  // never empty
  uint64_t size_before = 0, size_after = 0;
  uint32_t fingerprint_before = 0, fingerprint_after = 0;
};

// True when `state` is the journal's image before the edit, after it, or
// on the way (a size between the two, a fingerprint of either, or with
// `torn_sixteen` any: a write cut short by a kill may leave sector 16 half
// new, half old).
bool Matches(const JournalIdentity& identity, const ImageState& state, bool torn_sixteen = false);

// The `size` bytes from `offset` of the data file as the journal at `path`
// keeps them, when one record holds them all.  Throws EStreamError.
std::optional<std::string> KeptBytes(const std::string& path, int64_t offset, size_t size);

// Writes a journal at its new name (a journal a killed edit left there is
// removed first; anything else there is refused); Finish writes the end
// record, puts the journal on the disk and gives it its name.  A writer that
// does not finish removes what it wrote.  Every failure throws EStreamError.
class JournalWriter {
 public:
  JournalWriter(const std::string& path, const JournalIdentity& identity);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  // Records `size` bytes that stood at `offset` of the data file; returns
  // where in the journal they are kept.
  int64_t Add(int64_t offset, const uint8_t* bytes, size_t size);
  // Records the CUE sheet's bytes before the edit (at most kMaxCueBytes).
  void AddSheet(const std::string& sheet);
  void Finish();

 private:
  std::string path_, fresh_;
  std::unique_ptr<TFileStreamMy> file_;
  bool finished_ = false;
  int64_t written_ = 0;
  uint64_t records_ = 0;
  uint32_t digest_ = 0;
};

enum class JournalState {
  Complete,    // every record and the end record are whole: it can be played back
  Unfinished,  // it ends before its end record (at its new name: the image was not yet written)
  Damaged,     // a checksum fails, or a record lies outside the image it names
  NotAJournal  // its first bytes are not a journal's
};

// Goes through the journal at `path` without changing anything.
// *identity is what its header says (when the header is whole); *sheet, when
// given, the sheet's bytes it keeps (none when the edit left the sheet as it
// was).  Throws EStreamError when it cannot be read.
JournalState CheckJournal(const std::string& path, JournalIdentity* identity,
                          std::optional<std::string>* sheet = nullptr);

// Writes every record's bytes back to `data` at their places, then gives
// `data` back its size from before the edit (the sheet is the caller's).  The journal must be
// Complete. Throws EStreamError, or EDiscError(Io) when the journal is no longer the one that was
// checked.
void PlayBack(const std::string& path, TFileStreamMy& data);

// What lies at a journal's path, links not followed: nothing, a file whose
// bytes begin a journal, or something else, which *what then names ("a
// file", "a folder", "a symbolic link", ...).  Throws EStreamError when a file there
// cannot be read.
enum class JournalPlace { Missing, Journal, Other };
JournalPlace LookAtJournal(const std::string& path, std::string* what);

// The largest record a journal holds.
constexpr size_t kMaxJournalRecord = size_t{1} << 20;
