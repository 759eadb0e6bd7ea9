// TFileStreamMy on POSIX: a file descriptor.
#include <limits.h>

#include <cstring>

#include "io/file_stream.h"
#include "io/open_files.h"
#include "io/posix/file_lock.h"
#include "io/posix/sys_calls.h"

namespace {

[[noreturn]] void Fail(StreamFault fault, const std::string& what, int error) {
  std::string message = what;
  if (error != 0) message += std::string(": ") + std::strerror(error);
  throw EStreamError(fault, message);
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

TFileStreamMy::TFileStreamMy(const std::string& name, OpenKind kind, const OpenRules& rules) {
  // Create opens without truncating first, so that a file this process
  // already holds, a refused file or a directory is refused before it can
  // lose a byte.  Every open is non-blocking, so that a FIFO is examined
  // rather than waited on.
  int flags = 0;
  switch (kind) {
    case OpenKind::Read: flags = O_RDONLY; break;
    case OpenKind::ReadWrite: flags = O_RDWR; break;
    case OpenKind::Create: flags = O_RDWR | O_CREAT; break;
    case OpenKind::CreateNew: flags = O_RDWR | O_CREAT | O_EXCL; break;
  }
  int fd = sys::Open(name.c_str(), flags | O_NONBLOCK);
  if (fd < 0 && errno == EISDIR) Fail(StreamFault::Open, name + " is a directory", 0);
  if (fd < 0) Fail(StreamFault::Open, "Cannot open " + name, errno);
  // A file that this open made is not left behind by its refusal.
  auto refuse = [&](const std::string& why, int error) {
    ::close(fd);
    if (kind == OpenKind::CreateNew) ::unlink(name.c_str());
    Fail(StreamFault::Open, name + " " + why, error);
  };

  struct stat info;
  if (sys::Stat(fd, &info) != 0) refuse("cannot be examined", errno);
  const FileId id{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  const bool regular = S_ISREG(info.st_mode);
  if (S_ISDIR(info.st_mode)) refuse("is a directory", 0);
  if (rules.regular_only && !regular) refuse("is not a regular file", 0);
  // An input must end: a FIFO, a socket or a character device such as
  // /dev/zero would be waited on or read without end.
  if (kind == OpenKind::Read && !regular && !S_ISBLK(info.st_mode))
    refuse("is not a file that can be read to its end", 0);
  if (S_ISFIFO(info.st_mode)) {
    // Opened for reading and writing, a FIFO is its own reader, and the
    // writes would block once it is full.  Write-only, it opens only while
    // another process reads it.
    ::close(fd);
    fd = sys::Open(name.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) Fail(StreamFault::Open, name + " is a FIFO that nobody reads", errno);
  }
  if (IsOpenInProcess(id) ||
      std::find(rules.refused.begin(), rules.refused.end(), id) != rules.refused.end())
    refuse("is already in use by this run", 0);
  // Only regular files are locked: a lock on a device is shared by every
  // process of the system that uses it.
  std::string lock_error;
  if (regular)
    if (const char* why =
            LockFile(fd, id, kind != OpenKind::Read, rules.lock_while_open, &lock_error))
      refuse(why, 0);
  if (!regular && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    refuse("cannot be opened", errno);
  // Only regular files are emptied: a device such as /dev/full has no length.
  if (kind == OpenKind::Create && !rules.defer_truncation && regular && info.st_size != 0 &&
      sys::Truncate(fd, 0) != 0)
    refuse("cannot be truncated", errno);
  handle_ = fd;
  id_ = id;
  regular_ = regular;
  // What a stream writes to a file or a disk is flushed when it is released.
  flush_on_release_ =
      kind != OpenKind::Read && (regular || S_ISBLK(info.st_mode)) && !rules.flush_later;
  open_ = true;
  NoteOpen(id);
}

TFileStreamMy::~TFileStreamMy() {
  if (!open_) return;
  Forget();
  ::close(Fd(handle_));
}

void TFileStreamMy::Release() {
  if (!open_) return;
  Forget();
  // A scratch file's bytes need not reach the disk.
  if (flush_on_release_ && !IsScratchFile(id_) && sys::Flush(Fd(handle_)) != 0) {
    const int error = errno;
    ::close(Fd(handle_));
    Fail(StreamFault::Io, "Flush error", error);
  }
  if (sys::Close(Fd(handle_)) != 0) Fail(StreamFault::Io, "Close error", errno);
}

void TFileStreamMy::Flush() {
  if (sys::Flush(Fd(handle_)) != 0) Fail(StreamFault::Io, "Flush error", errno);
}

int64_t TFileStreamMy::ReadSome(void* buffer, int64_t count) {
  const ssize_t got = sys::Read(Fd(handle_), buffer, static_cast<size_t>(count));
  if (got < 0) Fail(StreamFault::Io, "Read error", errno);
  return got;
}

int64_t TFileStreamMy::ReadSomeAt(int64_t offset, void* buffer, int64_t count) {
  const ssize_t got =
      sys::ReadAt(Fd(handle_), buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
  if (got < 0) Fail(StreamFault::Io, "Read error", errno);
  return got;
}

int64_t TFileStreamMy::WriteSome(const void* buffer, int64_t count) {
  const ssize_t put = sys::Write(Fd(handle_), buffer, static_cast<size_t>(count));
  if (put < 0) Fail(StreamFault::Io, "Write error", errno);
  if (put == 0) Fail(StreamFault::Io, "Write stored nothing", 0);
  return put;
}

int64_t TFileStreamMy::ReadPieces(BytePiece* pieces, int count) {
  iovec iov[IOV_MAX];
  const int n = std::min(count, IOV_MAX);
  for (int i = 0; i < n; ++i) iov[i] = {pieces[i].data, pieces[i].size};
  const ssize_t got = sys::ReadVector(Fd(handle_), iov, n);
  if (got < 0) Fail(StreamFault::Io, "Read error", errno);
  return got;
}

int64_t TFileStreamMy::WritePieces(BytePiece* pieces, int count) {
  iovec iov[IOV_MAX];
  const int n = std::min(count, IOV_MAX);
  for (int i = 0; i < n; ++i) iov[i] = {pieces[i].data, pieces[i].size};
  const ssize_t put = sys::WriteVector(Fd(handle_), iov, n);
  if (put < 0) Fail(StreamFault::Io, "Write error", errno);
  if (put == 0) Fail(StreamFault::Io, "Write stored nothing", 0);
  return put;
}

void TFileStreamMy::SetPosition(int64_t offset) {
  if (offset < 0) return;
  if (sys::Seek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
    Fail(StreamFault::Io, "Cannot set the position " + std::to_string(offset), errno);
}

int64_t TFileStreamMy::Position() const {
  const off_t position = sys::Seek(Fd(handle_), 0, SEEK_CUR);
  if (position < 0) Fail(StreamFault::Io, "Cannot tell the position", errno);
  return static_cast<int64_t>(position);
}

int64_t TFileStreamMy::Size() const {
  struct stat info;
  if (sys::Stat(Fd(handle_), &info) != 0) Fail(StreamFault::Io, "Cannot tell the size", errno);
  return static_cast<int64_t>(info.st_size);
}

void TFileStreamMy::TruncateTo(int64_t size) {
  if (!regular_) return;
  if (sys::Truncate(Fd(handle_), static_cast<off_t>(size)) != 0)
    Fail(StreamFault::Io, "Cannot truncate", errno);
}
