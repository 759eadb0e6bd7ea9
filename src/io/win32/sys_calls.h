// The Win32 calls of the I/O layer, each behind the fault-injection seam.
// Internal to src/io/win32.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "io/fault_seam.h"

namespace sys {

// True when the seam fails this call; the last error is then a device fault.
inline bool Injected(fault::Effect effect) {
  if (effect != fault::Effect::Fail) return false;
  SetLastError(ERROR_GEN_FAILURE);
  return true;
}

// True when the seam moves only part of this read's or write's bytes.
inline bool Halved(fault::Effect effect) {
  return effect == fault::Effect::Partial || effect == fault::Effect::Cut;
}

inline HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  if (Injected(fault::At(fault::Call::Open))) return INVALID_HANDLE_VALUE;
  return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

// One request of at most 1 GiB; false on an error, *moved 0 at the end of a
// file.
inline bool Read(HANDLE file, void* buffer, int64_t count, int64_t* moved) {
  const fault::Effect effect = fault::At(fault::Call::Read);
  if (Injected(effect)) return false;
  if (count > (1 << 30)) count = 1 << 30;
  if (Halved(effect) && count > 1) count /= 2;
  DWORD got = 0;
  const BOOL ok = ReadFile(file, buffer, static_cast<DWORD>(count), &got, nullptr);
  *moved = got;
  return ok != 0 || GetLastError() == ERROR_BROKEN_PIPE;  // a closed pipe is its end
}

// A read from `offset` (the file's position moves past what it read).
inline bool ReadAt(HANDLE file, void* buffer, int64_t count, int64_t offset, int64_t* moved) {
  const fault::Effect effect = fault::At(fault::Call::Read);
  if (Injected(effect)) return false;
  if (count > (1 << 30)) count = 1 << 30;
  if (Halved(effect) && count > 1) count /= 2;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const BOOL ok = ReadFile(file, buffer, static_cast<DWORD>(count), &got, &at);
  *moved = got;
  return ok != 0 || GetLastError() == ERROR_HANDLE_EOF;
}

inline bool Write(HANDLE file, const void* buffer, int64_t count, int64_t* moved) {
  const fault::Effect effect = fault::At(fault::Call::Write);
  if (Injected(effect)) return false;
  if (count > (1 << 30)) count = 1 << 30;
  if (Halved(effect) && count > 1) count /= 2;
  DWORD put = 0;
  const BOOL ok = WriteFile(file, buffer, static_cast<DWORD>(count), &put, nullptr);
  *moved = put;
  fault::AfterCall(effect);
  return ok != 0;
}

inline bool Seek(HANDLE file, int64_t offset, DWORD method, int64_t* position) {
  if (Injected(fault::At(fault::Call::Seek))) return false;
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(file, distance, &result, method)) return false;
  if (position) *position = result.QuadPart;
  return true;
}

inline bool Size(HANDLE file, int64_t* size) {
  if (Injected(fault::At(fault::Call::Size))) return false;
  LARGE_INTEGER result;
  if (!GetFileSizeEx(file, &result)) return false;
  *size = result.QuadPart;
  return true;
}

inline bool PathInfo(const char* path, WIN32_FILE_ATTRIBUTE_DATA* info) {
  if (Injected(fault::At(fault::Call::Size))) return false;
  return GetFileAttributesExA(path, GetFileExInfoStandard, info) != 0;
}

inline bool Info(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  if (Injected(fault::At(fault::Call::Size))) return false;
  return GetFileInformationByHandle(file, info) != 0;
}

// Cuts the file at its current position.
inline bool Truncate(HANDLE file) {
  if (Injected(fault::At(fault::Call::Truncate))) return false;
  return SetEndOfFile(file) != 0;
}

// Puts what was written to the file on the disk.
inline bool Flush(HANDLE file) {
  if (Injected(fault::At(fault::Call::Flush))) return false;
  return FlushFileBuffers(file) != 0;
}

inline bool Close(HANDLE file) {
  if (Injected(fault::At(fault::Call::Close))) {
    CloseHandle(file);  // the handle is released all the same
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return CloseHandle(file) != 0;
}

inline bool Remove(const char* path) {
  if (Injected(fault::At(fault::Call::Remove))) return false;
  return DeleteFileA(path) != 0;
}

inline bool MakeDirectory(const char* path) {
  if (Injected(fault::At(fault::Call::MakeDirectory))) return false;
  return CreateDirectoryA(path, nullptr) != 0;
}

inline bool Rename(const char* from, const char* to) {
  if (Injected(fault::At(fault::Call::Rename))) return false;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The system's text for an error code, without its line end.
inline std::string Message(DWORD error) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' '))
    --length;
  if (length == 0) return "error " + std::to_string(error);
  return std::string(text, length);
}

}  // namespace sys
