#include "io/text_file.h"

#include <dirent.h>
#include <signal.h>

#include <climits>
#include <cstring>

#include "io/console_bytes.h"
#include "io/in_out_error.h"
#include "io/posix/sys_calls.h"
#include "io/posix/unique_fd.h"
#include "io/replacement_names.h"

namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
  throw EInOutError(what + ": " + std::strerror(error));
}

// Errors that mean "this name cannot be opened for reading", as opposed to
// a fault of the disk or the system.
bool CannotBeOpened(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case ENXIO:
    case EROFS: return true;
    default: return false;
  }
}

// The file a chain of symbolic links ends at (the name itself when it is no
// link).  The end may not exist yet.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) Fail("Cannot read the link " + path, errno);
    std::string next(target, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  Fail("Cannot follow the links of " + path, ELOOP);
}

[[noreturn]] void FailNotRegular(const std::string& name) {
  throw EInOutError(name + " is not a regular file");
}

// Opens `name` for reading without waiting on a FIFO; -1 with errno when it
// cannot be opened.  Anything but a regular file (a device, a FIFO, a
// socket, a directory) throws: it would never end, or never start.
int OpenRegularForReading(const std::string& name) {
  const int fd = sys::Open(name.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (sys::Stat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    Fail("Cannot examine " + name, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    FailNotRegular(name);
  }
  return fd;
}

}  // namespace

bool CanOpenForReading(const std::string& name) {
  const int fd = OpenRegularForReading(name);
  if (fd < 0) {
    if (CannotBeOpened(errno)) return false;
    Fail("Cannot open " + name, errno);
  }
  if (sys::Close(fd) != 0) Fail("Cannot close " + name, errno);
  return true;
}

TextFileReader::TextFileReader(const std::string& name) : name_(name) {
  const int fd = OpenRegularForReading(name);
  if (fd < 0) Fail("Cannot open " + name, errno);
  handle_ = fd;
}

TextFileReader::~TextFileReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int TextFileReader::Next() {
  if (taken_ == filled_) {
    const ssize_t got = sys::Read(static_cast<int>(handle_), buffer_, sizeof buffer_);
    if (got < 0) Fail("Cannot read " + name_, errno);
    if (got == 0) return -1;
    filled_ = got;
    taken_ = 0;
  }
  return static_cast<unsigned char>(buffer_[taken_++]);
}

void TextFileReader::Close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (sys::Close(fd) != 0) Fail("Cannot close " + name_, errno);
}

void ReplaceWholeFile(const std::string& name, std::string_view bytes) {
  const std::string target = FollowLinks(name);
  // Only a regular file is ever replaced: a device, a FIFO or a socket that
  // the name reaches stays what it is.  An existing file that this user may
  // not write keeps its bytes, as it would if it were written in place.
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) FailNotRegular(name);
    const int probe = sys::Open(target.c_str(), O_WRONLY | O_NONBLOCK);
    if (probe < 0) Fail("Cannot create " + name, errno);
    if (sys::Close(probe) != 0) Fail("Cannot close " + name, errno);
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = ReplacementName(target, static_cast<uint64_t>(::getpid()), attempt);
    fd = sys::Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0 && (errno != EEXIST || attempt == 99)) Fail("Cannot create " + name, errno);
  }
  // Whatever fails from here on, the descriptor is closed and the new file
  // removed; the old file stays as it was.
  // (The file is closed before it is removed: its owner goes first.)
  RemovedUnlessKept new_file(temporary);
  UniqueFd file(fd);
  if (!WriteAllBytes(file.get(), bytes) || sys::Flush(file.get()) != 0)
    Fail("Cannot write " + name, errno);
  if (!file.Close()) Fail("Cannot close " + name, errno);
  if (sys::Rename(temporary.c_str(), target.c_str()) != 0) Fail("Cannot replace " + name, errno);
  new_file.Keep();
}

void RemoveLeftoverReplacements(const std::string& name) {
  const std::string target = FollowLinks(name);
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) {
    if (errno == ENOENT) return;  // no folder, no leftovers
    Fail("Cannot list " + folder, errno);
  }
  std::string failure;
  int failure_error = 0, list_error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      list_error = errno;
      break;
    }
    uint64_t pid = 0;
    const std::string entry_name = entry->d_name;
    if (!IsReplacementOf(entry_name, base, &pid)) continue;
    // A process that still exists may be writing it (or its number was
    // given to another process since: that file waits for a later run).
    if (pid == static_cast<uint64_t>(::getpid()) || pid > INT_MAX ||
        ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
      continue;
    const std::string path = (slash == std::string::npos ? "" : folder) + entry_name;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && failure.empty()) {
      failure = "Cannot remove the leftover " + path;
      failure_error = errno;
    }
  }
  ::closedir(listing);
  if (list_error != 0) Fail("Cannot list " + folder, list_error);
  if (!failure.empty()) Fail(failure, failure_error);
}
