// TFileStreamMy on Windows: a file handle opened without sharing, which the
// system enforces across processes and whatever name reaches the file.
#include <algorithm>
#include <mutex>
#include <vector>

#include "io/file_stream.h"
#include "io/open_files.h"
#include "io/win32/sys_calls.h"

namespace {

[[noreturn]] void Fail(StreamFault fault, const std::string& what, DWORD error) {
  std::string message = what;
  if (error != 0) message += ": " + sys::Message(error);
  throw EStreamError(fault, message);
}

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsDirectory(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

TFileStreamMy::TFileStreamMy(const std::string& name, OpenKind kind, const OpenRules& rules) {
  // Create opens without truncating first (OPEN_ALWAYS), so that a refused
  // file is refused before it can lose a byte.
  const DWORD access = kind == OpenKind::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD disposition = kind == OpenKind::Create      ? OPEN_ALWAYS
                            : kind == OpenKind::CreateNew ? CREATE_NEW
                                                          : OPEN_EXISTING;
  if (IsDirectory(name)) Fail(StreamFault::Open, name + " is a directory", 0);
  const HANDLE file = sys::Open(name.c_str(), access, 0, disposition);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      // The system refuses the second open of a file this run holds too.
      FileId held;
      const bool ours = FileIdOf(name, &held) && IsOpenInProcess(held);
      Fail(StreamFault::Open,
           name + (ours ? " is already in use by this run" : " is in use by another program"), 0);
    }
    Fail(StreamFault::Open, "Cannot open " + name, error);
  }
  // A file that this open made is not left behind by its refusal.
  auto refuse = [&](const std::string& why, DWORD error) {
    CloseHandle(file);
    if (kind == OpenKind::CreateNew) DeleteFileA(name.c_str());
    Fail(StreamFault::Open, name + " " + why, error);
  };

  BY_HANDLE_FILE_INFORMATION info;
  if (!sys::Info(file, &info)) refuse("cannot be examined", GetLastError());
  const FileId id{info.dwVolumeSerialNumber,
                  (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  const bool regular = GetFileType(file) == FILE_TYPE_DISK;
  if (rules.regular_only && !regular) refuse("is not a regular file", 0);
  // An input must end: a pipe or a character device such as CON would be
  // waited on or read without end.
  if (kind == OpenKind::Read && !regular) refuse("is not a file that can be read to its end", 0);
  if (IsOpenInProcess(id) ||
      std::find(rules.refused.begin(), rules.refused.end(), id) != rules.refused.end())
    refuse("is already in use by this run", 0);
  const bool has_bytes = info.nFileSizeHigh != 0 || info.nFileSizeLow != 0;
  if (kind == OpenKind::Create && !rules.defer_truncation && regular && has_bytes &&
      !sys::Truncate(file))
    refuse("cannot be truncated", GetLastError());
  handle_ = reinterpret_cast<intptr_t>(file);
  id_ = id;
  regular_ = regular;
  // What a stream writes to a file or a disk is flushed when it is released,
  // with flush_later too: Windows has no flush of a whole volume for a user.
  flush_on_release_ = kind != OpenKind::Read && regular;
  open_ = true;
  NoteOpen(id);
}

TFileStreamMy::~TFileStreamMy() {
  if (!open_) return;
  Forget();
  CloseHandle(Handle(handle_));
}

void TFileStreamMy::Release() {
  if (!open_) return;
  Forget();
  // A scratch file's bytes need not reach the disk.
  if (flush_on_release_ && !IsScratchFile(id_) && !sys::Flush(Handle(handle_))) {
    const DWORD error = GetLastError();
    CloseHandle(Handle(handle_));
    Fail(StreamFault::Io, "Flush error", error);
  }
  if (!sys::Close(Handle(handle_))) Fail(StreamFault::Io, "Close error", GetLastError());
}

void TFileStreamMy::Flush() {
  if (!sys::Flush(Handle(handle_))) Fail(StreamFault::Io, "Flush error", GetLastError());
}

int64_t TFileStreamMy::ReadSome(void* buffer, int64_t count) {
  int64_t got = 0;
  if (!sys::Read(Handle(handle_), buffer, count, &got))
    Fail(StreamFault::Io, "Read error", GetLastError());
  return got;
}

int64_t TFileStreamMy::ReadSomeAt(int64_t offset, void* buffer, int64_t count) {
  int64_t got = 0;
  if (!sys::ReadAt(Handle(handle_), buffer, count, offset, &got))
    Fail(StreamFault::Io, "Read error", GetLastError());
  return got;
}

int64_t TFileStreamMy::WriteSome(const void* buffer, int64_t count) {
  int64_t put = 0;
  if (!sys::Write(Handle(handle_), buffer, count, &put))
    Fail(StreamFault::Io, "Write error", GetLastError());
  if (put == 0) Fail(StreamFault::Io, "Write stored nothing", 0);
  return put;
}

// Windows has no scatter or gather for ordinary files: the pieces pass
// through one bounded staging buffer, so that a batch is still one request.
// Streams on several threads take turns with it.
namespace {

constexpr size_t kStagingBytes = size_t{1} << 20;

std::vector<char>& Staging() {
  static std::vector<char> staging(kStagingBytes);
  return staging;
}

std::mutex& StagingTurn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

int64_t TFileStreamMy::ReadPieces(BytePiece* pieces, int count) {
  size_t total = 0;
  for (int i = 0; i < count && total + pieces[i].size <= kStagingBytes; ++i)
    total += pieces[i].size;
  if (total == 0)
    return count > 0 ? ReadSome(pieces[0].data, static_cast<int64_t>(pieces[0].size)) : 0;
  const std::lock_guard<std::mutex> turn(StagingTurn());
  std::vector<char>& staging = Staging();
  const int64_t got = ReadSome(staging.data(), static_cast<int64_t>(total));
  size_t at = 0;
  for (int i = 0; i < count && at < static_cast<size_t>(got); ++i) {
    const size_t n = std::min(pieces[i].size, static_cast<size_t>(got) - at);
    std::copy(staging.data() + at, staging.data() + at + n, pieces[i].data);
    at += n;
  }
  return got;
}

int64_t TFileStreamMy::WritePieces(BytePiece* pieces, int count) {
  size_t total = 0;
  const std::lock_guard<std::mutex> turn(StagingTurn());
  std::vector<char>& staging = Staging();
  for (int i = 0; i < count && total + pieces[i].size <= kStagingBytes; ++i) {
    std::copy(pieces[i].data, pieces[i].data + pieces[i].size, staging.data() + total);
    total += pieces[i].size;
  }
  if (total == 0)
    return count > 0 ? WriteSome(pieces[0].data, static_cast<int64_t>(pieces[0].size)) : 0;
  return WriteSome(staging.data(), static_cast<int64_t>(total));
}

void TFileStreamMy::SetPosition(int64_t offset) {
  if (offset < 0) return;
  if (!sys::Seek(Handle(handle_), offset, FILE_BEGIN, nullptr))
    Fail(StreamFault::Io, "Cannot set the position " + std::to_string(offset), GetLastError());
}

int64_t TFileStreamMy::Position() const {
  int64_t position = 0;
  if (!sys::Seek(Handle(handle_), 0, FILE_CURRENT, &position))
    Fail(StreamFault::Io, "Cannot tell the position", GetLastError());
  return position;
}

int64_t TFileStreamMy::Size() const {
  int64_t size = 0;
  if (!sys::Size(Handle(handle_), &size))
    Fail(StreamFault::Io, "Cannot tell the size", GetLastError());
  return size;
}

void TFileStreamMy::TruncateTo(int64_t size) {
  if (!regular_) return;
  if (!sys::Seek(Handle(handle_), size, FILE_BEGIN, nullptr) || !sys::Truncate(Handle(handle_)))
    Fail(StreamFault::Io, "Cannot truncate", GetLastError());
}
