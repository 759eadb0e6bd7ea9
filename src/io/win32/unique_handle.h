// Small owners of what a failed replace must give back: a handle, closed
// when its owner goes unless it was closed on purpose, and a new file,
// removed unless it was kept.  Internal to src/io/win32.
#pragma once

#include <windows.h>

#include <string>

#include "io/win32/sys_calls.h"

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  // Closes now; false (the last error set) when the close reports a
  // failure.  The handle is gone either way.
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return sys::Close(handle);
  }

 private:
  HANDLE handle_;
};

class RemovedUnlessKept {
 public:
  explicit RemovedUnlessKept(std::string path) : path_(std::move(path)) {}
  ~RemovedUnlessKept() {
    if (!kept_) DeleteFileA(path_.c_str());
  }
  RemovedUnlessKept(const RemovedUnlessKept&) = delete;
  RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};
