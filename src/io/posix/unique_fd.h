// Small owners of what a failed replace must give back: a descriptor, closed
// when its owner goes unless it was closed on purpose, and a new file,
// removed unless it was kept.  Internal to src/io/posix.
#pragma once

#include <unistd.h>

#include <string>

#include "io/posix/sys_calls.h"

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now; false (errno set) when the close reports a failure.  The
  // descriptor is gone either way.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return sys::Close(fd) == 0;
  }

 private:
  int fd_;
};

class RemovedUnlessKept {
 public:
  explicit RemovedUnlessKept(std::string path) : path_(std::move(path)) {}
  ~RemovedUnlessKept() {
    if (!kept_) ::unlink(path_.c_str());
  }
  RemovedUnlessKept(const RemovedUnlessKept&) = delete;
  RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};
