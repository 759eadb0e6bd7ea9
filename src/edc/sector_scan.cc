#include "edc/sector_scan.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "edc/helper_thread.h"
#include "edc/sector_verdict.h"

namespace {

// Sectors read per request.
constexpr int64_t kBatchSectors = 448;
constexpr int64_t kSectorBytes = static_cast<int64_t>(kRawSectorSize);

// The bytes of a batch that a repair changes: [begin, end) from the start
// of the batch.
struct Rewrite {
  size_t begin, end;
};

// Writes the repaired bytes of a batch.  One repaired sector gets its own
// ranges; several get one write from the first changed byte to the last, the
// bytes between them as they were read (the run holds the image locked), so
// that a batch of repairs costs one request rather than two per sector.
void WriteRepairs(TFileStreamMy& image, int64_t batch_offset, const uint8_t* batch,
                  const std::vector<Rewrite>& rewrites) {
  if (rewrites.empty()) return;
  const bool one_sector =
      rewrites.front().begin / kRawSectorSize == (rewrites.back().end - 1) / kRawSectorSize;
  if (one_sector) {
    for (const Rewrite& r : rewrites) {
      image.SetPosition(batch_offset + static_cast<int64_t>(r.begin));
      image.WriteExact(batch + r.begin, static_cast<int64_t>(r.end - r.begin));
    }
    return;
  }
  const size_t begin = rewrites.front().begin, end = rewrites.back().end;
  image.SetPosition(batch_offset + static_cast<int64_t>(begin));
  image.WriteExact(batch + begin, static_cast<int64_t>(end - begin));
}

// Counts one examined sector (at `at` in its batch), notes the bytes its
// repair changes, and tells about it.
void ApplyVerdict(const EdcCommand& command, int64_t lba, const uint8_t* sector, size_t at,
                  const Verdict& verdict, Tally* tally, std::string* report,
                  std::vector<Rewrite>* rewrites) {
  ++tally->kinds[static_cast<int>(verdict.kind)];
  if (verdict.header_changed) {
    ++tally->bad;
    ++tally->left;
    *report += SectorName(lba, sector, verdict.kind) + ": header changed, was " +
               KindName(verdict.original_kind) + (command.fix ? ", left alone\n" : "\n");
    return;
  }
  const bool bad = verdict.kind == SectorKind::UnknownMode || verdict.faults.any();
  if (!bad) return;
  if (!verdict.changed) {
    ++tally->unchanged_bad;
    return;
  }
  ++tally->bad;
  if (verdict.kind == SectorKind::UnknownMode) {
    ++tally->left;
    *report += SectorName(lba, sector, verdict.kind) + ": unusable header" +
               (command.fix ? ", left alone\n" : "\n");
    return;
  }
  *report += SectorName(lba, sector, verdict.kind) + ": " + FaultList(verdict.faults) + " failed" +
             (command.fix ? ", repaired\n" : "\n");
  if (!command.fix) return;
  ByteRange ranges[3];
  const int n = RepairedRanges(verdict.kind, ranges);
  for (int r = 0; r < n; ++r)
    if (verdict.rewrite & (1 << r)) rewrites->push_back({at + ranges[r].begin, at + ranges[r].end});
  ++tally->repaired;
}

// One batch of sectors as read: the image's bytes and, with
// --changed-from, the original's.
struct BatchBuffer {
  std::unique_ptr<uint8_t[]> image, original;
};

}  // namespace

// While both cores examine one batch, the next is read into the other
// buffer; repairs are written, as everything else is, by this thread alone.
int ScanSectors(const EdcCommand& command, TFileStreamMy& image, TFileStreamMy* original,
                const SectorRange& range, const ToolOutput& output, Tally* tally) {
  const size_t batch_bytes = static_cast<size_t>(kBatchSectors) * kRawSectorSize;
  BatchBuffer buffers[2];
  for (BatchBuffer& buffer : buffers) {
    buffer.image.reset(new (std::nothrow) uint8_t[batch_bytes]);
    if (original) buffer.original.reset(new (std::nothrow) uint8_t[batch_bytes]);
    if (!buffer.image || (original && !buffer.original))
      return output.Fail(kExitFailed, "no memory for the sector buffers");
  }
  auto read = [&](int64_t done, BatchBuffer& buffer) {
    const int64_t batch = std::min(kBatchSectors, range.count - done);
    const int64_t offset = (range.first + done) * kSectorBytes;
    image.SetPosition(offset);
    image.ReadExact(buffer.image.get(), batch * kSectorBytes);
    if (original) {
      original->SetPosition(offset);
      original->ReadExact(buffer.original.get(), batch * kSectorBytes);
    }
  };
  Helper helper;
  std::vector<Verdict> verdicts;
  std::vector<Rewrite> rewrites;
  std::string report;
  try {
    if (range.count > 0) read(0, buffers[0]);
    for (int64_t done = 0, current = 0; done < range.count; current ^= 1) {
      BatchBuffer& buffer = buffers[current];
      const int64_t batch = std::min(kBatchSectors, range.count - done);
      verdicts.assign(static_cast<size_t>(batch), Verdict{});
      // This thread also reads the next batch: it takes the smaller share.
      const int64_t mine = batch * 2 / 5;
      helper.Start([&] {
        ExamineSectors(command, buffer.image.get(), buffer.original.get(), mine, batch, &verdicts);
      });
      ExamineSectors(command, buffer.image.get(), buffer.original.get(), 0, mine, &verdicts);
      try {
        if (done + batch < range.count) read(done + batch, buffers[current ^ 1]);
      } catch (...) {
        helper.Wait();
        throw;
      }
      helper.Wait();
      rewrites.clear();
      for (int64_t k = 0; k < batch; ++k) {
        const size_t at = static_cast<size_t>(k) * kRawSectorSize;
        ApplyVerdict(command, range.first + done + k, buffer.image.get() + at, at,
                     verdicts[static_cast<size_t>(k)], tally, &report, &rewrites);
      }
      WriteRepairs(image, (range.first + done) * kSectorBytes, buffer.image.get(), rewrites);
      done += batch;
      if (!output.Report(report)) return output.ReportLost();
      report.clear();
    }
  } catch (const EStreamError& error) {
    if (!output.Report(report)) return output.ReportLost();
    return output.Fail(
        kExitFailed,
        std::string(command.fix ? "repair stopped: " : "check stopped: ") + error.what());
  }
  return 0;
}
