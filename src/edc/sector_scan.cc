#include "edc/sector_scan.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "edc/sector_verdict.h"
#include "sector/helper_thread.h"

namespace {

// Sectors a core reads (in one request) and examines in each batch.
constexpr int64_t kSectorsPerCore = 256;
constexpr int64_t kSectorBytes = static_cast<int64_t>(kRawSectorSize);
// The most cores a scan uses: past them, reading the image is all it waits for.
constexpr unsigned kMostCores = 16;

// The cores that examine a batch: this thread and its helpers.
unsigned CoresToUse() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMostCores);
}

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

// A batch's lines for a repair whose write failed: each ", repaired" says
// the repair was not written.
std::string NotRepaired(const std::string& report) {
  const std::string repaired = ", repaired\n", instead = ", not repaired: the write failed\n";
  std::string lines;
  size_t at = 0;
  for (size_t found; (found = report.find(repaired, at)) != std::string::npos;
       at = found + repaired.size())
    lines += report.substr(at, found - at) + instead;
  return lines + report.substr(at);
}

// One batch of sectors as read: the image's bytes and, with
// --changed-from, the original's.
struct BatchBuffer {
  std::unique_ptr<uint8_t[]> image, original;
};

// Sectors [from, to) of the batch that starts at the image's sector
// `first`: read at their place, then examined.
void ReadAndExamine(const EdcCommand& command, TFileStreamMy& image, TFileStreamMy* original,
                    int64_t first, int64_t from, int64_t to, BatchBuffer& buffer,
                    std::vector<Verdict>* verdicts) {
  if (to <= from) return;
  const int64_t at = from * kSectorBytes, bytes = (to - from) * kSectorBytes;
  image.ReadExactAt(first * kSectorBytes + at, buffer.image.get() + at, bytes);
  if (original) original->ReadExactAt(first * kSectorBytes + at, buffer.original.get() + at, bytes);
  ExamineSectors(command, buffer.image.get(), buffer.original.get(), from, to, verdicts);
}

}  // namespace

// Each of the machine's cores reads its share of a batch at its place and
// examines it, so that reading the image is spread over the cores too; the
// verdicts are counted and said in order, and repairs written, by this
// thread alone, between batches.
int ScanSectors(const EdcCommand& command, TFileStreamMy& image, TFileStreamMy* original,
                const SectorRange& range, const ToolOutput& output, Tally* tally) {
  const unsigned cores = CoresToUse();
  const int64_t batch_sectors = kSectorsPerCore * cores;
  const size_t batch_bytes = static_cast<size_t>(batch_sectors) * kRawSectorSize;
  BatchBuffer buffer;
  buffer.image.reset(new (std::nothrow) uint8_t[batch_bytes]);
  if (original) buffer.original.reset(new (std::nothrow) uint8_t[batch_bytes]);
  if (!buffer.image || (original && !buffer.original))
    return output.Fail(kExitFailed, "no memory for the sector buffers");
  std::vector<std::unique_ptr<Helper>> helpers;
  for (unsigned n = 1; n < cores; ++n) helpers.push_back(std::make_unique<Helper>());
  // What a helper's share threw, said by this thread (the first share's
  // first).
  std::vector<std::exception_ptr> failures(helpers.size());
  std::vector<Verdict> verdicts;
  std::vector<Rewrite> rewrites;
  std::string report;
  try {
    for (int64_t done = 0; done < range.count;) {
      const int64_t batch = std::min(batch_sectors, range.count - done);
      const int64_t first = range.first + done;
      verdicts.assign(static_cast<size_t>(batch), Verdict{});
      const int64_t share = (batch + cores - 1) / cores;
      for (size_t h = 0; h < helpers.size(); ++h) {
        const int64_t from = std::min(batch, share * static_cast<int64_t>(h + 1));
        const int64_t to = std::min(batch, from + share);
        failures[h] = nullptr;
        helpers[h]->Start([&, h, from, to] {
          try {
            ReadAndExamine(command, image, original, first, from, to, buffer, &verdicts);
          } catch (...) {
            failures[h] = std::current_exception();
          }
        });
      }
      try {
        ReadAndExamine(command, image, original, first, 0, std::min(batch, share), buffer,
                       &verdicts);
      } catch (...) {
        for (const auto& helper : helpers) helper->Wait();
        throw;
      }
      for (const auto& helper : helpers) helper->Wait();
      for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
      rewrites.clear();
      for (int64_t k = 0; k < batch; ++k) {
        const size_t at = static_cast<size_t>(k) * kRawSectorSize;
        ApplyVerdict(command, first + k, buffer.image.get() + at, at,
                     verdicts[static_cast<size_t>(k)], tally, &report, &rewrites);
      }
      try {
        WriteRepairs(image, first * kSectorBytes, buffer.image.get(), rewrites);
      } catch (const EStreamError&) {
        // The batch's repairs did not all reach the image: its lines do
        // not say they did.
        report = NotRepaired(report);
        throw;
      }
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
