#include "image/batch_copy.h"

#include <errno.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// One part of every sector of a batch: where it sits in the sector, how long
// it is, and the stream it comes from or goes to.
struct PartColumn {
  int64_t offset;
  int64_t size;
  TFileStreamMy* stream;
};

// Fills `iov` with `count` slices of `column` in a buffer of sectors.
void SliceColumn(char* buffer, int64_t sector_size, const PartColumn& column,
                 int64_t count, iovec* iov) {
  for (int64_t k = 0; k < count; ++k) {
    iov[k].iov_base = buffer + k * sector_size + column.offset;
    iov[k].iov_len = static_cast<size_t>(column.size);
  }
}

// Drops `done` bytes from the front of an iovec array.
void Advance(iovec** iov, int* count, size_t done) {
  while (*count > 0 && done >= (*iov)->iov_len) {
    done -= (*iov)->iov_len;
    ++*iov;
    --*count;
  }
  if (*count > 0) {
    (*iov)->iov_base = static_cast<char*>((*iov)->iov_base) + done;
    (*iov)->iov_len -= done;
  }
}

// Gather write of all of `iov`; throws EStreamError(Io) when less is stored.
void WriteGather(int fd, iovec* iov, int count) {
  while (count > 0) {
    ssize_t put = ::writev(fd, iov, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0)
      throw EStreamError(StreamFault::Io, std::string("Write error: ") + std::strerror(errno));
    Advance(&iov, &count, static_cast<size_t>(put));
  }
}

// Scatter read of all of `iov`; false when the file ends first.  Throws
// EStreamError(Io) on a read error.
bool ReadScatter(int fd, iovec* iov, int count) {
  while (count > 0) {
    ssize_t got = ::readv(fd, iov, count);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw EStreamError(StreamFault::Io, std::string("Read error: ") + std::strerror(errno));
    if (got == 0) return false;
    Advance(&iov, &count, static_cast<size_t>(got));
  }
  return true;
}

// The positive parts of a sector, in sector order.
std::vector<PartColumn> Columns(const SectorLayout& layout, TFileStreamMy& heads,
                                TFileStreamMy& rip, TFileStreamMy& tails) {
  std::vector<PartColumn> columns;
  int64_t offset = 0;
  for (auto [size, stream] : {std::pair{layout.HeadSize, &heads}, std::pair{layout.DataSize, &rip},
                              std::pair{layout.TailSize, &tails}}) {
    if (size <= 0) continue;
    columns.push_back({offset, size, stream});
    offset += size;
  }
  return columns;
}

// Sectors per batch, or 0 when a sector does not fit the buffer.
int64_t SectorsPerBatch(int64_t sector_size) {
  if (sector_size <= 0 || sector_size > BatchBytes) return 0;
  return std::min<int64_t>(BatchBytes / sector_size, IOV_MAX);
}

std::unique_ptr<char[]> TakeBuffer(int64_t bytes) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(bytes)]);
}

}  // namespace

LoopEnd SplitImage(TFileStreamMy& image, TFileStreamMy& heads, TFileStreamMy& rip,
                   TFileStreamMy& tails, const SectorLayout& layout) {
  const int64_t sector_size = SectorSize(layout);
  const int64_t batch = SectorsPerBatch(sector_size);
  std::unique_ptr<char[]> buffer;
  if (batch > 0 && image.is_regular()) buffer = TakeBuffer(batch * sector_size);
  if (buffer) {
    std::vector<PartColumn> columns = Columns(layout, heads, rip, tails);
    std::vector<iovec> iov(static_cast<size_t>(batch));
    int64_t whole = (image.Size() - image.Position()) / sector_size;
    try {
      while (whole > 0) {
        const int64_t count = std::min(batch, whole);
        const int64_t start = image.Position();
        iovec all{buffer.get(), static_cast<size_t>(count * sector_size)};
        if (!ReadScatter(image.fd(), &all, 1)) {
          // The image shrank while we read it: let the per-part loop redo
          // this batch from its start.
          image.SetPosition(start);
          break;
        }
        for (const PartColumn& column : columns) {
          SliceColumn(buffer.get(), sector_size, column, count, iov.data());
          WriteGather(column.stream->fd(), iov.data(), static_cast<int>(count));
        }
        whole -= count;
      }
    } catch (const EStreamError&) {
      return LoopEnd::Fault;
    }
  }
  return SplitPerPart(image, heads, rip, tails, layout);
}

LoopEnd MergeImage(TFileStreamMy& heads, TFileStreamMy& rip, TFileStreamMy& tails,
                   TFileStreamMy& image, const SectorLayout& layout) {
  const int64_t sector_size = SectorSize(layout);
  const int64_t batch = SectorsPerBatch(sector_size);
  std::vector<PartColumn> columns = Columns(layout, heads, rip, tails);
  bool regular = std::all_of(columns.begin(), columns.end(),
                             [](const PartColumn& c) { return c.stream->is_regular(); });
  std::unique_ptr<char[]> buffer;
  if (batch > 0 && regular) buffer = TakeBuffer(batch * sector_size);
  if (buffer) {
    // Whole sectors that every input still holds.
    int64_t whole = INT64_MAX;
    for (const PartColumn& c : columns)
      whole = std::min(whole, (c.stream->Size() - c.stream->Position()) / c.size);
    std::vector<iovec> iov(static_cast<size_t>(batch));
    std::vector<int64_t> starts(columns.size());
    try {
      while (whole > 0) {
        const int64_t count = std::min(batch, whole);
        bool complete = true;
        for (size_t i = 0; i < columns.size(); ++i) starts[i] = columns[i].stream->Position();
        for (size_t i = 0; i < columns.size(); ++i) {
          SliceColumn(buffer.get(), sector_size, columns[i], count, iov.data());
          if (!ReadScatter(columns[i].stream->fd(), iov.data(), static_cast<int>(count))) {
            complete = false;
            break;
          }
        }
        if (!complete) {
          // An input shrank while we read it: let the per-part loop redo
          // this batch from where every input stood.
          for (size_t i = 0; i < columns.size(); ++i) columns[i].stream->SetPosition(starts[i]);
          break;
        }
        image.WriteExact(buffer.get(), count * sector_size);
        whole -= count;
      }
    } catch (const EStreamError&) {
      return LoopEnd::Fault;
    }
  }
  return MergePerPart(heads, rip, tails, image, layout);
}
