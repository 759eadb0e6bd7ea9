// TFileStreamMy: an unbuffered stream over one open file, and CopyExact.
//
// Every read and write goes straight to the operating system, so nothing is
// lost when a stream is never released.  A file is open in at most one stream
// of the process at a time: a second open of the same file (by device and
// inode, whatever name reaches it) fails and leaves the file untouched.
// Other processes are kept out by an advisory lock: shared for reading,
// exclusive for writing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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

enum class OpenKind { Read, ReadWrite, Create };

// The identity of a file on disk.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file a name reaches (links followed), if there is one.
bool FileIdOf(const std::string& name, FileId* id);

// The largest buffer CopyExact takes, and so its largest single transfer.
constexpr int64_t MaxCopyChunk = 61440;

class TFileStreamMy {
 public:
  // Opens `name` in `kind`; throws EStreamError(Open) when the file is
  // missing (for Read and ReadWrite), a directory, not accessible, already
  // open in another stream, or locked by another program.  Create also refuses, before truncating anything,
  // a file whose identity is in `refused`.  Position afterwards: 0.
  TFileStreamMy(const std::string& name, OpenKind kind,
                const std::vector<FileId>& refused = {});
  ~TFileStreamMy();
  TFileStreamMy(const TFileStreamMy&) = delete;
  TFileStreamMy& operator=(const TFileStreamMy&) = delete;

  // Reads exactly `count` bytes or throws; bytes delivered before a short end
  // are consumed.  EndOfFile when the file ended, Io on a read error.
  void ReadExact(void* buffer, int64_t count);
  // Writes exactly `count` bytes or throws Io; what was stored stays stored.
  void WriteExact(const void* buffer, int64_t count);
  // Moves to `offset` from the start; a negative offset leaves the position.
  void SetPosition(int64_t offset);
  int64_t Position() const;
  // The file's current length; the position does not move.
  int64_t Size() const;
  // Copies exactly `count` bytes from `source` at its position to this stream
  // at its position, in chunks of at most MaxCopyChunk bytes; returns `count`.
  // A count of 0 or less does nothing.  On failure the whole chunks before
  // the failing one stay written, and a chunk whose read fell short is not
  // written at all.
  int64_t CopyExact(TFileStreamMy& source, int64_t count);

  int fd() const { return fd_; }
  FileId id() const { return id_; }
  bool is_regular() const { return regular_; }

 private:
  int fd_ = -1;
  FileId id_;
  bool regular_ = false;
};
