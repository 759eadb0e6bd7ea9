#include "sector/batch_copy.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

// One part of every sector of a batch: where it sits in the sector, how long
// it is, and the stream it comes from or goes to.
struct PartColumn {
  int64_t offset;
  int64_t size;
  TFileStreamMy* stream;
};

// Fills `pieces` with `count` slices of `column` in a buffer of sectors.
void SliceColumn(char* buffer, int64_t sector_size, const PartColumn& column, int64_t count,
                 BytePiece* pieces) {
  for (int64_t k = 0; k < count; ++k)
    pieces[k] = {buffer + k * sector_size + column.offset, static_cast<size_t>(column.size)};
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
  if (sector_size <= 0 || sector_size > kBatchBytes) return 0;
  return std::min<int64_t>(kBatchBytes / sector_size, kMaxBatchSectors);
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
    std::vector<BytePiece> pieces(static_cast<size_t>(batch));
    try {
      int64_t whole = (image.Size() - image.Position()) / sector_size;
      while (whole > 0) {
        const int64_t count = std::min(batch, whole);
        const int64_t start = image.Position();
        BytePiece all{buffer.get(), static_cast<size_t>(count * sector_size)};
        if (!image.ReadScatter(&all, 1)) {
          // The image shrank while we read it: let the per-part loop redo
          // this batch from its start.
          image.SetPosition(start);
          break;
        }
        for (const PartColumn& column : columns) {
          SliceColumn(buffer.get(), sector_size, column, count, pieces.data());
          column.stream->WriteGather(pieces.data(), static_cast<int>(count));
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
    std::vector<BytePiece> pieces(static_cast<size_t>(batch));
    std::vector<int64_t> starts(columns.size());
    try {
      // Whole sectors that every input still holds.
      int64_t whole = INT64_MAX;
      for (const PartColumn& c : columns)
        whole = std::min(whole, (c.stream->Size() - c.stream->Position()) / c.size);
      while (whole > 0) {
        const int64_t count = std::min(batch, whole);
        bool complete = true;
        for (size_t i = 0; i < columns.size(); ++i) starts[i] = columns[i].stream->Position();
        for (size_t i = 0; i < columns.size(); ++i) {
          SliceColumn(buffer.get(), sector_size, columns[i], count, pieces.data());
          if (!columns[i].stream->ReadScatter(pieces.data(), static_cast<int>(count))) {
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
