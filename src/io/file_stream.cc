// The parts of the stream that are the same on every platform: exact reads
// and writes over single requests, and CopyExact.
#include "io/file_stream.h"

#include "io/open_files.h"

#include <algorithm>
#include <memory>
#include <new>

void TFileStreamMy::Forget() {
  NoteClosed(id_);
  open_ = false;
}

void AdvancePieces(BytePiece** pieces, int* count, size_t done) {
  while (*count > 0 && done >= (*pieces)->size) {
    done -= (*pieces)->size;
    ++*pieces;
    --*count;
  }
  if (*count > 0) {
    (*pieces)->data += done;
    (*pieces)->size -= done;
  }
}

void TFileStreamMy::ReadExact(void* buffer, int64_t count) {
  char* at = static_cast<char*>(buffer);
  while (count > 0) {
    const int64_t got = ReadSome(at, count);
    if (got == 0) throw EStreamError(StreamFault::EndOfFile, "Read past the end of the file");
    at += got;
    count -= got;
  }
}

void TFileStreamMy::ReadExactAt(int64_t offset, void* buffer, int64_t count) {
  char* at = static_cast<char*>(buffer);
  while (count > 0) {
    const int64_t got = ReadSomeAt(offset, at, count);
    if (got == 0) throw EStreamError(StreamFault::EndOfFile, "Read past the end of the file");
    at += got;
    offset += got;
    count -= got;
  }
}

void TFileStreamMy::WriteExact(const void* buffer, int64_t count) {
  const char* at = static_cast<const char*>(buffer);
  while (count > 0) {
    const int64_t put = WriteSome(at, count);
    at += put;
    count -= put;
  }
}

bool TFileStreamMy::ReadScatter(BytePiece* pieces, int count) {
  while (count > 0) {
    const int64_t got = ReadPieces(pieces, count);
    if (got == 0) return false;
    AdvancePieces(&pieces, &count, static_cast<size_t>(got));
  }
  return true;
}

void TFileStreamMy::WriteGather(BytePiece* pieces, int count) {
  while (count > 0) {
    const int64_t put = WritePieces(pieces, count);
    AdvancePieces(&pieces, &count, static_cast<size_t>(put));
  }
}

int64_t TFileStreamMy::CopyExact(TFileStreamMy& source, int64_t count) {
  if (count <= 0) return count;
  const int64_t buffer_size = std::min(count, MaxCopyChunk);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(buffer_size)]);
  if (!buffer) throw EStreamError(StreamFault::NoBuffer, "No memory for the copy buffer");
  for (int64_t remaining = count; remaining > 0;) {
    const int64_t n = std::min(buffer_size, remaining);
    source.ReadExact(buffer.get(), n);
    WriteExact(buffer.get(), n);
    remaining -= n;
  }
  return count;
}

void MarkScratchFile(const TFileStreamMy& stream) { NoteScratch(stream.id()); }
void ForgetScratchFile(const FileId& id) { ForgetScratch(id); }
void ForgetScratchFiles() { ForgetAllScratch(); }
