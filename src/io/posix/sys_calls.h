// The POSIX calls of the I/O layer, each behind the fault-injection seam and
// retried on EINTR.  Internal to src/io/posix.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "io/fault_seam.h"

namespace sys {

// True when the seam fails this call; errno is then EIO.
inline bool Injected(fault::Effect effect) {
  if (effect != fault::Effect::Fail) return false;
  errno = EIO;
  return true;
}

// True when the seam moves only part of this read's or write's bytes.
inline bool Halved(fault::Effect effect) {
  return effect == fault::Effect::Partial || effect == fault::Effect::Cut;
}

inline int Open(const char* name, int flags, mode_t mode = 0666) {
  if (Injected(fault::At(fault::Call::Open))) return -1;
  int fd;
  do fd = ::open(name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

inline ssize_t Read(int fd, void* buffer, size_t count) {
  const fault::Effect effect = fault::At(fault::Call::Read);
  if (Injected(effect)) return -1;
  if (Halved(effect) && count > 1) count /= 2;
  ssize_t got;
  do got = ::read(fd, buffer, count);
  while (got < 0 && errno == EINTR);
  return got;
}

inline ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) {
  const fault::Effect effect = fault::At(fault::Call::Read);
  if (Injected(effect)) return -1;
  if (Halved(effect) && count > 1) count /= 2;
  ssize_t got;
  do got = ::pread(fd, buffer, count, offset);
  while (got < 0 && errno == EINTR);
  return got;
}

inline ssize_t Write(int fd, const void* buffer, size_t count) {
  const fault::Effect effect = fault::At(fault::Call::Write);
  if (Injected(effect)) return -1;
  if (Halved(effect) && count > 1) count /= 2;
  ssize_t put;
  do put = ::write(fd, buffer, count);
  while (put < 0 && errno == EINTR);
  fault::AfterCall(effect);
  return put;
}

// A partial scatter or gather moves half of its first piece only: *pieces
// and *count are pointed at `half`, which holds that half.
inline void PartialPiece(fault::Effect effect, iovec* half, const iovec** pieces, int* count) {
  if (!Halved(effect) || *count == 0) return;
  *half = {(*pieces)[0].iov_base, std::max<size_t>(1, (*pieces)[0].iov_len / 2)};
  *pieces = half;
  *count = 1;
}

inline ssize_t ReadVector(int fd, const iovec* pieces, int count) {
  const fault::Effect effect = fault::At(fault::Call::Read);
  if (Injected(effect)) return -1;
  iovec half;
  PartialPiece(effect, &half, &pieces, &count);
  ssize_t got;
  do got = ::readv(fd, pieces, count);
  while (got < 0 && errno == EINTR);
  return got;
}

inline ssize_t WriteVector(int fd, const iovec* pieces, int count) {
  const fault::Effect effect = fault::At(fault::Call::Write);
  if (Injected(effect)) return -1;
  iovec half;
  PartialPiece(effect, &half, &pieces, &count);
  ssize_t put;
  do put = ::writev(fd, pieces, count);
  while (put < 0 && errno == EINTR);
  fault::AfterCall(effect);
  return put;
}

inline off_t Seek(int fd, off_t offset, int whence) {
  if (Injected(fault::At(fault::Call::Seek))) return -1;
  return ::lseek(fd, offset, whence);
}

inline int StatPath(const char* path, struct stat* info) {
  if (Injected(fault::At(fault::Call::Size))) return -1;
  return ::stat(path, info);
}

inline int Stat(int fd, struct stat* info) {
  if (Injected(fault::At(fault::Call::Size))) return -1;
  return ::fstat(fd, info);
}

inline int Truncate(int fd, off_t length) {
  if (Injected(fault::At(fault::Call::Truncate))) return -1;
  int result;
  do result = ::ftruncate(fd, length);
  while (result != 0 && errno == EINTR);
  return result;
}

inline int Lock(int fd, int operation) {
  if (Injected(fault::At(fault::Call::Lock))) return -1;
  int result;
  do result = ::flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

// Puts what was written to the file on the disk.
inline int Flush(int fd) {
  if (Injected(fault::At(fault::Call::Flush))) return -1;
  int result;
  do result = ::fsync(fd);
  while (result != 0 && errno == EINTR);
  return result;
}

// Puts everything written in the file system that holds `fd` on the disk.
inline int SyncFileSystem(int fd) {
  if (Injected(fault::At(fault::Call::Flush))) return -1;
#ifdef __linux__
  return ::syncfs(fd);
#else
  (void)fd;
  ::sync();
  return 0;
#endif
}

// A close is not retried: after EINTR the descriptor is gone already.
inline int Close(int fd) {
  if (Injected(fault::At(fault::Call::Close))) {
    ::close(fd);  // the descriptor is released all the same
    errno = EIO;
    return -1;
  }
  return ::close(fd);
}

inline int Remove(const char* path) {
  if (Injected(fault::At(fault::Call::Remove))) return -1;
  return ::unlink(path);
}

inline int MakeDirectory(const char* path) {
  if (Injected(fault::At(fault::Call::MakeDirectory))) return -1;
  return ::mkdir(path, 0777);
}

inline int SymbolicLink(const char* target, const char* path) {
  if (Injected(fault::At(fault::Call::MakeLink))) return -1;
  return ::symlink(target, path);
}

inline int Rename(const char* from, const char* to) {
  if (Injected(fault::At(fault::Call::Rename))) return -1;
  return ::rename(from, to);
}

}  // namespace sys
