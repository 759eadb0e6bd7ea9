#include "io/text_file.h"

#include <climits>
#include <cstring>

#include "io/console_bytes.h"
#include "io/in_out_error.h"
#include "io/posix/sys_calls.h"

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

}  // namespace

bool CanOpenForReading(const std::string& name) {
  const int fd = sys::Open(name.c_str(), O_RDONLY);
  if (fd < 0) {
    if (CannotBeOpened(errno)) return false;
    Fail("Cannot open " + name, errno);
  }
  if (sys::Close(fd) != 0) Fail("Cannot close " + name, errno);
  return true;
}

TextFileReader::TextFileReader(const std::string& name) : name_(name) {
  const int fd = sys::Open(name.c_str(), O_RDONLY);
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
  // An existing file that this user may not write keeps its bytes, as it
  // would if it were written in place.
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) {
    const int probe = sys::Open(target.c_str(), O_WRONLY);
    if (probe < 0) Fail("Cannot create " + name, errno);
    if (sys::Close(probe) != 0) Fail("Cannot close " + name, errno);
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = target + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".new";
    fd = sys::Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0 && (errno != EEXIST || attempt == 99)) Fail("Cannot create " + name, errno);
  }
  auto fail_and_remove = [&](const std::string& what, int error) {
    ::unlink(temporary.c_str());
    Fail(what, error);
  };
  if (!WriteAllBytes(fd, bytes)) {
    const int error = errno;
    ::close(fd);
    fail_and_remove("Cannot write " + name, error);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    fail_and_remove("Cannot write " + name, error);
  }
  if (sys::Close(fd) != 0) fail_and_remove("Cannot close " + name, errno);
  if (sys::Rename(temporary.c_str(), target.c_str()) != 0)
    fail_and_remove("Cannot replace " + name, errno);
}
