/*
 * Wraps one POSIX descriptor per object and keeps a process-wide list of the device and inode of
 * each file held. The constructor opens, checks the identity against that list and the caller's
 * refusals, takes a lock, and only then truncates; the destructor removes the entry and closes.
 * Reads and writes repeat the system call until the exact count has moved, and CopyExact is built
 * on them. Failures there are thrown as EStreamError, while SetPosition, Position and Size do not
 * throw.
 */
#include "image/file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The files that streams of this process hold open.
std::vector<FileId>& OpenFiles() {
  // Built on first use, so it is ready even for a stream constructed during static initialization.
  static std::vector<FileId> files;
  return files;
}

bool IsOpenInProcess(const FileId& id) {
  const std::vector<FileId>& files = OpenFiles();
  return std::find(files.begin(), files.end(), id) != files.end();
}

// An `error` of 0 means there is no system reason to append to the message.
[[noreturn]] void Fail(StreamFault fault, const std::string& what, int error) {
  std::string message = what;
  if (error != 0) message += std::string(": ") + std::strerror(error);
  throw EStreamError(fault, message);
}

}  // namespace

bool FileIdOf(const std::string& name, FileId* id) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return false;
  *id = FileId{info.st_dev, info.st_ino};
  return true;
}

TFileStreamMy::TFileStreamMy(const std::string& name, OpenKind kind,
                             const std::vector<FileId>& refused) {
  // Create opens without truncating first, so that a file this process
  // already holds, or a directory, is refused before it can lose a byte.
  int flags = O_CLOEXEC;
  switch (kind) {
    case OpenKind::Read: flags |= O_RDONLY; break;
    case OpenKind::ReadWrite: flags |= O_RDWR; break;
    case OpenKind::Create: flags |= O_RDWR | O_CREAT; break;
  }
  int fd;
  do {
    // A signal can interrupt the open before it completes; that is no failure, so it is tried
    // again.
    fd = ::open(name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  // Opening a directory for writing fails here, while a read-only open of one succeeds and is
  // caught by the S_ISDIR test below.
  if (fd < 0 && errno == EISDIR) Fail(StreamFault::Open, name + " is a directory", 0);
  if (fd < 0) Fail(StreamFault::Open, "Cannot open " + name, errno);

  struct stat info;
  if (fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno before the message is built.
    int error = errno;
    ::close(fd);
    Fail(StreamFault::Open, "Cannot open " + name, error);
  }
  FileId id{info.st_dev, info.st_ino};
  const char* refusal = nullptr;
  if (S_ISDIR(info.st_mode))
    refusal = "is a directory";
  else if (IsOpenInProcess(id) ||
           std::find(refused.begin(), refused.end(), id) != refused.end())
    refusal = "is already in use by this run";
  // Other runs are kept out too: readers share a file, a writer holds it
  // alone.  Only a lock held elsewhere refuses; a file system without locks
  // does not.
  if (!refusal && flock(fd, (kind == OpenKind::Read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK)
    refusal = "is in use by another program";
  if (refusal) {
    ::close(fd);
    Fail(StreamFault::Open, name + " " + refusal, 0);
  }
  // Only a regular file with contents is truncated; a device, or a file just created, skips the
  // call.
  if (kind == OpenKind::Create && S_ISREG(info.st_mode) && info.st_size != 0 &&
      ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    Fail(StreamFault::Open, "Cannot truncate " + name, error);
  }
  // A constructor that throws runs no destructor, so the failure paths above close the descriptor
  // themselves; from here on the destructor owns it.
  fd_ = fd;
  id_ = id;
  regular_ = S_ISREG(info.st_mode);
  OpenFiles().push_back(id);
}

TFileStreamMy::~TFileStreamMy() {
  std::vector<FileId>& files = OpenFiles();
  // At most one entry matches, since the constructor refuses an identity that is already listed.
  auto it = std::find(files.begin(), files.end(), id_);
  if (it != files.end()) files.erase(it);
  ::close(fd_);
}

void TFileStreamMy::ReadExact(void* buffer, int64_t count) {
  char* at = static_cast<char*>(buffer);
  while (count > 0) {
    ssize_t got = ::read(fd_, at, static_cast<size_t>(count));
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(StreamFault::Io, "Read error", errno);
    }
    // A read of 0 bytes means the end of the file, which the sector loops treat as a normal stop,
    // unlike Io.
    if (got == 0) Fail(StreamFault::EndOfFile, "Read past the end of the file", 0);
    at += got;
    count -= got;
  }
}

void TFileStreamMy::WriteExact(const void* buffer, int64_t count) {
  const char* at = static_cast<const char*>(buffer);
  while (count > 0) {
    ssize_t put = ::write(fd_, at, static_cast<size_t>(count));
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(StreamFault::Io, "Write error", errno);
    }
    // Without this check a write that keeps storing 0 bytes would loop forever.
    if (put == 0) Fail(StreamFault::Io, "Write stored nothing", 0);
    at += put;
    count -= put;
  }
}

void TFileStreamMy::SetPosition(int64_t offset) {
  if (offset < 0) return;
  ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
}

int64_t TFileStreamMy::Position() const {
  return static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

int64_t TFileStreamMy::Size() const {
  struct stat info;
  // A failed query gives 0, the same answer as an empty file.
  if (fstat(fd_, &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

int64_t TFileStreamMy::CopyExact(TFileStreamMy& source, int64_t count) {
  if (count <= 0) return count;
  const int64_t buffer_size = std::min(count, MaxCopyChunk);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
  if (!buffer) Fail(StreamFault::NoBuffer, "No memory for the copy buffer", 0);
  // For a count of 100000 the buffer holds 61440 bytes, and the two rounds move 61440 and then
  // 38560.
  for (int64_t remaining = count; remaining > 0;) {
    const int64_t n = std::min(buffer_size, remaining);
    source.ReadExact(buffer.get(), n);
    WriteExact(buffer.get(), n);
    remaining -= n;
  }
  return count;
}
