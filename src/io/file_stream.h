// TFileStreamMy: an unbuffered stream over one open file, and CopyExact.
//
// Every read and write goes straight to the operating system, so nothing is
// lost when a stream is never released.  A file is open in at most one stream
// of the process at a time: a second open of the same file (by its identity,
// whatever name reaches it) fails and leaves the file untouched.  Other
// programs are kept out by a lock: shared for reading, exclusive for writing,
// held by the stream or, while a RunLocks lives, for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/file_identity.h"

// Why a stream operation failed.  Callers mostly treat all kinds alike; the
// split and merge loops tell the end of an input from a real fault.
enum class StreamFault { Open, EndOfFile, Io, NoBuffer };

class EStreamError : public std::runtime_error {
 public:
  EStreamError(StreamFault fault, const std::string& message)
      : std::runtime_error(message), fault_(fault) {}
  StreamFault fault() const { return fault_; }

 private:
  StreamFault fault_;
};

// Create makes the file or takes an existing one; CreateNew refuses any
// existing name, a symbolic link included, so that nothing is written
// through a name that was there before.
enum class OpenKind { Read, ReadWrite, Create, CreateNew };

// What an open refuses beyond the rules every open follows.
struct OpenRules {
  // Create refuses these files before it changes a byte of them.
  std::vector<FileId> refused;
  // Create keeps the file's bytes until TruncateToEmpty, so that a run that
  // is refused by a later step has not emptied it.
  bool defer_truncation = false;
  // Anything but a regular file is refused, without waiting for a FIFO's
  // other end.
  bool regular_only = false;
  // Release closes without flushing: the caller puts many new files on the
  // disk at once afterwards with SyncFileSystemOf (see there for Windows).
  bool flush_later = false;
  // The lock lasts while the stream is open, not the whole run: for a new
  // file that the run writes once and never opens again (extract --all's
  // many files), which would otherwise hold a descriptor each until the end.
  bool lock_while_open = false;
};

// The largest buffer CopyExact takes, and so its largest single transfer.
// The name is the program's own (documented with the copy), kept as it is
// rather than spelled as the constants of CONTRIBUTING.md.
constexpr int64_t MaxCopyChunk = 61440;

// A stretch of memory that one scatter read fills or one gather write sends.
struct BytePiece {
  char* data;
  size_t size;
};

class TFileStreamMy {
 public:
  // Opens `name` in `kind`, without ever waiting on it; throws
  // EStreamError(Open) when the file is missing (for Read and ReadWrite), a
  // directory, not accessible, already open in another stream, locked by
  // another program, or refused by `rules`.  Read refuses what has no end
  // (a FIFO, a socket, a character device); the other kinds take a device,
  // and a FIFO only while another process reads it.  Only regular files are
  // locked.  Position afterwards: 0.
  TFileStreamMy(const std::string& name, OpenKind kind, const OpenRules& rules = {});
  ~TFileStreamMy();
  TFileStreamMy(const TFileStreamMy&) = delete;
  TFileStreamMy& operator=(const TFileStreamMy&) = delete;

  // Reads exactly `count` bytes or throws; bytes delivered before a short end
  // are consumed.  EndOfFile when the file ended, Io on a read error.
  void ReadExact(void* buffer, int64_t count);
  // ReadExact from `offset`, in one call a request rather than two; the
  // position afterwards is undefined.
  void ReadExactAt(int64_t offset, void* buffer, int64_t count);
  // Writes exactly `count` bytes or throws Io; what was stored stays stored.
  void WriteExact(const void* buffer, int64_t count);
  // Fills every piece in turn; false when the file ends first (what was read
  // stays consumed).  Throws Io on a read error.
  bool ReadScatter(BytePiece* pieces, int count);
  // Writes every piece in turn or throws Io.
  void WriteGather(BytePiece* pieces, int count);
  // Puts what was written on the disk (as Release does, the file kept open
  // to be read back).  Throws Io.
  void Flush();
  // Moves to `offset` from the start; a negative offset leaves the position.
  // Throws Io when the file system refuses the position.
  void SetPosition(int64_t offset);
  // The position; throws Io when the file cannot tell it.
  int64_t Position() const;
  // The file's current length; the position does not move.  Throws Io when
  // the file cannot tell it.
  int64_t Size() const;
  // Empties a file created with deferred truncation.  Throws Io.
  void TruncateToEmpty() { TruncateTo(0); }
  // Cuts a regular file to `size` bytes (a device keeps its length); the
  // position is then undefined.  Throws Io.
  void TruncateTo(int64_t size);
  // Copies exactly `count` bytes from `source` at its position to this stream
  // at its position, in chunks of at most MaxCopyChunk bytes; returns `count`.
  // A count of 0 or less does nothing.  On failure the whole chunks before
  // the failing one stay written, and a chunk whose read fell short is not
  // written at all.
  int64_t CopyExact(TFileStreamMy& source, int64_t count);
  // Closes the file now.  A stream that may have written to a file or a
  // disk first puts its bytes on the disk, so that once Release returns they
  // survive a crash or a power loss.  Throws Io when the flush or the close
  // reports a failure (the stream is closed all the same).  The destructor
  // closes an unreleased stream quietly, without flushing.
  void Release();

  FileId id() const { return id_; }
  bool is_regular() const { return regular_; }

 private:
  // One read or write request: the bytes moved (0 at the end of the file
  // for a read).  Throws Io on an error.
  int64_t ReadSome(void* buffer, int64_t count);
  int64_t ReadSomeAt(int64_t offset, void* buffer, int64_t count);
  int64_t WriteSome(const void* buffer, int64_t count);
  int64_t ReadPieces(BytePiece* pieces, int count);
  int64_t WritePieces(BytePiece* pieces, int count);
  void Forget();

  intptr_t handle_ = -1;  // the platform's descriptor or handle
  FileId id_;
  bool regular_ = false;
  bool flush_on_release_ = false;
  bool open_ = false;
};

// Marks the file `stream` holds as scratch: a file this run made and
// removes before it ends, whose bytes nothing durable waits on (an image
// decoded to be edited and encoded again).  Streams on it are then released
// without flushing, until ForgetScratchFiles.
void MarkScratchFile(const TFileStreamMy& stream);
// Before a scratch file is removed: another file may take its identity.
void ForgetScratchFile(const FileId& id);
void ForgetScratchFiles();

// Drops `done` bytes from the front of a piece array.
void AdvancePieces(BytePiece** pieces, int* count, size_t done);
