#include "sector/batch_copy.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "sector/helper_thread.h"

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

// Writes each batch on a helper thread while the next one is read: reading
// and writing then overlap.
class BatchWriter {
 public:
  // `write` runs once the batch before is written, and its buffer is its own
  // until Finish.
  void Start(std::function<void()> write) {
    helper_.Start([this, write = std::move(write)] {
      try {
        write();
      } catch (const EStreamError&) {
        failure_ = std::current_exception();
      }
    });
  }
  // Waits for the batch being written; throws what its write threw.
  void Finish() {
    helper_.Wait();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  // Waits, dropping what the write threw (the run stops already).
  void Abandon() {
    helper_.Wait();
    failure_ = nullptr;
  }

 private:
  Helper helper_;
  std::exception_ptr failure_;
};

}  // namespace

LoopEnd SplitImage(TFileStreamMy& image, TFileStreamMy& heads, TFileStreamMy& rip,
                   TFileStreamMy& tails, const SectorLayout& layout) {
  const int64_t sector_size = SectorSize(layout);
  const int64_t batch = SectorsPerBatch(sector_size);
  std::unique_ptr<char[]> buffers[2];
  if (batch > 0 && image.is_regular())
    for (auto& buffer : buffers) buffer = TakeBuffer(batch * sector_size);
  if (buffers[0] && buffers[1]) {
    // The largest part is written on one helper, the others on another.
    const std::vector<PartColumn> parts = Columns(layout, heads, rip, tails);
    const size_t largest = static_cast<size_t>(
        std::max_element(parts.begin(), parts.end(),
                         [](const PartColumn& a, const PartColumn& b) { return a.size < b.size; }) -
        parts.begin());
    std::vector<PartColumn> columns[2];
    for (size_t i = 0; i < parts.size(); ++i) columns[i == largest ? 0 : 1].push_back(parts[i]);
    std::vector<BytePiece> pieces[2] = {std::vector<BytePiece>(static_cast<size_t>(batch)),
                                        std::vector<BytePiece>(static_cast<size_t>(batch))};
    BatchWriter writers[2];
    const auto finish = [&writers] {
      for (BatchWriter& writer : writers) writer.Finish();
    };
    try {
      int64_t whole = (image.Size() - image.Position()) / sector_size;
      for (int current = 0; whole > 0; current ^= 1) {
        const int64_t count = std::min(batch, whole);
        const int64_t start = image.Position();
        char* buffer = buffers[current].get();
        BytePiece all{buffer, static_cast<size_t>(count * sector_size)};
        if (!image.ReadScatter(&all, 1)) {
          // The image shrank while we read it: let the per-part loop redo
          // this batch from its start.
          finish();
          image.SetPosition(start);
          break;
        }
        finish();
        for (int w = 0; w < 2; ++w)
          if (!columns[w].empty())
            writers[w].Start([&columns, &pieces, w, buffer, sector_size, count] {
              for (const PartColumn& column : columns[w]) {
                SliceColumn(buffer, sector_size, column, count, pieces[w].data());
                column.stream->WriteGather(pieces[w].data(), static_cast<int>(count));
              }
            });
        whole -= count;
      }
      finish();
    } catch (const EStreamError&) {
      for (BatchWriter& writer : writers) writer.Abandon();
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
  std::unique_ptr<char[]> buffers[2];
  if (batch > 0 && regular)
    for (auto& buffer : buffers) buffer = TakeBuffer(batch * sector_size);
  if (buffers[0] && buffers[1]) {
    std::vector<BytePiece> pieces(static_cast<size_t>(batch));
    std::vector<int64_t> starts(columns.size());
    BatchWriter writer;
    try {
      // Whole sectors that every input still holds.
      int64_t whole = INT64_MAX;
      for (const PartColumn& c : columns)
        whole = std::min(whole, (c.stream->Size() - c.stream->Position()) / c.size);
      for (int current = 0; whole > 0; current ^= 1) {
        const int64_t count = std::min(batch, whole);
        char* buffer = buffers[current].get();
        bool complete = true;
        for (size_t i = 0; i < columns.size(); ++i) starts[i] = columns[i].stream->Position();
        for (size_t i = 0; i < columns.size(); ++i) {
          SliceColumn(buffer, sector_size, columns[i], count, pieces.data());
          if (!columns[i].stream->ReadScatter(pieces.data(), static_cast<int>(count))) {
            complete = false;
            break;
          }
        }
        writer.Finish();
        if (!complete) {
          // An input shrank while we read it: let the per-part loop redo
          // this batch from where every input stood.
          for (size_t i = 0; i < columns.size(); ++i) columns[i].stream->SetPosition(starts[i]);
          break;
        }
        writer.Start([&image, buffer, sector_size, count] {
          image.WriteExact(buffer, count * sector_size);
        });
        whole -= count;
      }
      writer.Finish();
    } catch (const EStreamError&) {
      writer.Abandon();
      return LoopEnd::Fault;
    }
  }
  return MergePerPart(heads, rip, tails, image, layout);
}
