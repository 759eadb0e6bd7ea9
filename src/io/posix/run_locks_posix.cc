#include "io/run_locks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/posix/file_lock.h"
#include "io/posix/sys_calls.h"

namespace {

// A lock kept for the run: a duplicate of the stream's descriptor, which
// holds the lock of the open file after the stream has closed its own.
struct HeldLock {
  FileId id;
  int fd;
  bool exclusive;
};

bool run_active = false;

std::vector<HeldLock>& Held() {
  static std::vector<HeldLock> held;
  return held;
}

// A file system without locks refuses nothing.
bool NoLocksHere(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

const char* Refusal(int error, std::string* message) {
  if (error == EWOULDBLOCK) return "is in use by another program";
  if (NoLocksHere(error)) return nullptr;
  *message = std::string("cannot be locked: ") + std::strerror(error);
  return message->c_str();
}

}  // namespace

RunLocks::RunLocks() { run_active = true; }

RunLocks::~RunLocks() {
  for (const HeldLock& lock : Held()) ::close(lock.fd);
  Held().clear();
  run_active = false;
}

const char* LockFile(int fd, const FileId& id, bool exclusive, bool while_open,
                     std::string* error) {
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const bool held = std::any_of(Held().begin(), Held().end(),
                                [&](const HeldLock& lock) { return lock.id == id; });
  if (!run_active || (while_open && !held))
    return sys::Lock(fd, operation) == 0 ? nullptr : Refusal(errno, error);

  for (HeldLock& lock : Held()) {
    if (!(lock.id == id)) continue;
    if (lock.exclusive || !exclusive) return nullptr;
    // The run read this file before and now writes it.
    if (sys::Lock(lock.fd, operation) != 0) {
      const int cause = errno;
      sys::Lock(lock.fd, LOCK_SH | LOCK_NB);  // keep the reader's lock if we can
      return Refusal(cause, error);
    }
    lock.exclusive = true;
    return nullptr;
  }
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) {
    *error = std::string("cannot be locked: ") + std::strerror(errno);
    return error->c_str();
  }
  if (sys::Lock(kept, operation) != 0) {
    const int cause = errno;
    ::close(kept);
    return Refusal(cause, error);
  }
  Held().push_back({id, kept, exclusive});
  return nullptr;
}
