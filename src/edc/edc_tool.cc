#include "edc/edc_tool.h"

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "io/console_bytes.h"
#include "io/file_stream.h"
#include "sector/edc_ecc.h"
#include "sector/edc_paths.h"

namespace {

constexpr const char* kVersion = "zudrel-edc 1.0.0";
constexpr const char* kUsage =
    "Usage: zudrel-edc check IMAGE [FIRST [COUNT]]\n"
    "       zudrel-edc fix IMAGE [FIRST [COUNT]]\n"
    "       zudrel-edc check|fix IMAGE --changed-from ORIGINAL [--trust-headers]\n"
    "                            [FIRST [COUNT]]\n"
    "\n"
    "Checks (check) or regenerates in place (fix) the EDC and ECC of the data\n"
    "sectors of IMAGE, a raw image of 2352-byte sectors, from sector FIRST\n"
    "(default 0) for COUNT sectors (default: to the end).  Sectors without the\n"
    "sync pattern (audio) are skipped; fix changes only the EDC/ECC bytes of\n"
    "sectors that fail.\n"
    "\n"
    "With --changed-from, only the sectors whose bytes outside their EDC/ECC\n"
    "fields differ from ORIGINAL (the image before the edit, of the same size)\n"
    "are checked or repaired.  A sector that fails but is as in ORIGINAL, such\n"
    "as a deliberately wrong one of a protected disc, is counted as unchanged\n"
    "and left as it is.  A changed sector whose sync, mode byte or submode\n"
    "differs from ORIGINAL's is bad (\"header changed\") and is not repaired:\n"
    "regenerating it as the kind the edit made it would overwrite its data.\n"
    "--trust-headers takes such a sector as the kind it now is.\n"
    "\n"
    "Exit status: 0 no bad sector (check) or all repaired (fix); 1 bad sectors\n"
    "(check) or sectors left alone (fix); 2 bad input, nothing changed; 3 the\n"
    "run stopped on a read, write or output failure.\n";

constexpr int kBadInput = 2;
constexpr int kRunFailed = 3;

// Sectors read per request.
constexpr int64_t kBatchSectors = 448;
constexpr int64_t kSectorBytes = static_cast<int64_t>(kRawSectorSize);

// Where the tool's text goes.  A report that cannot be written is a failed
// run: the user would not learn what was checked or changed.
struct Output {
  int out, err;
  bool Report(const std::string& text) const { return WriteAllBytes(out, text); }
  int BadInput(const std::string& message) const {
    WriteAllBytes(err, "zudrel-edc: " + message + "\n");
    return kBadInput;
  }
  int RunFailed(const std::string& message) const {
    WriteAllBytes(err, "zudrel-edc: " + message + "\n");
    return kRunFailed;
  }
  int ReportLost() const {
    return RunFailed(std::string("cannot write the report: ") + std::strerror(errno));
  }
};

// What the command line asks for.
struct EdcCommand {
  bool fix = false;
  std::string image;
  std::string original;        // --changed-from; empty: every sector counts
  bool trust_headers = false;  // a changed header is taken as it now is
  int64_t first = 0;
  std::optional<int64_t> count;  // default: to the end
};

// The sectors to go through: [first, first + count).
struct SectorRange {
  int64_t first = 0, count = 0;
};

struct Tally {
  int64_t kinds[6] = {};
  int64_t bad = 0, repaired = 0, left = 0;
  int64_t unchanged_bad = 0;  // failing, but as in ORIGINAL
};

const char* KindName(SectorKind kind) {
  switch (kind) {
    case SectorKind::NoSync: return "no sync";
    case SectorKind::Mode0: return "Mode 0";
    case SectorKind::Mode1: return "Mode 1";
    case SectorKind::Mode2Form1: return "Mode 2 Form 1";
    case SectorKind::Mode2Form2: return "Mode 2 Form 2";
    case SectorKind::UnknownMode: return "unknown mode";
  }
  return "";
}

// "LBA 2 (00:02:02) Mode 1" with the address as the header holds it.
std::string SectorName(int64_t lba, const uint8_t* sector, SectorKind kind) {
  char text[96];
  std::snprintf(text, sizeof text, "LBA %lld (%02X:%02X:%02X) %s", static_cast<long long>(lba),
                sector[12], sector[13], sector[14], KindName(kind));
  return text;
}

std::string FaultList(const SectorFaults& faults) {
  std::string list;
  for (auto [failed, name] : {std::pair{faults.edc, "EDC"}, std::pair{faults.p, "P"},
                              std::pair{faults.q, "Q"}, std::pair{faults.zero, "zero bytes"}})
    if (failed) list += std::string(list.empty() ? "" : " ") + name;
  return list;
}

std::optional<int64_t> ParseCount(const std::string& text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Reads "check|fix IMAGE [--changed-from ORIGINAL] [FIRST [COUNT]]"; false
// with *error otherwise.
bool ParseCommand(std::vector<std::string> args, EdcCommand* command, std::string* error) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--trust-headers") {
      command->trust_headers = true;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
      continue;
    }
    if (args[i] != "--changed-from") continue;
    if (i + 1 == args.size() || !command->original.empty()) {
      *error = "--changed-from needs one ORIGINAL image";
      return false;
    }
    command->original = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    --i;
  }
  if (command->trust_headers && command->original.empty()) {
    *error = "--trust-headers needs --changed-from ORIGINAL";
    return false;
  }
  command->fix = args[0] == "fix";
  if ((!command->fix && args[0] != "check") || args.size() < 2 || args.size() > 4) {
    *error = "usage: zudrel-edc check|fix IMAGE [FIRST [COUNT]] (see --help)";
    return false;
  }
  command->image = args[1];
  if (args.size() > 2) {
    std::optional<int64_t> first = ParseCount(args[2]);
    if (!first) {
      *error = "bad sector number: " + args[2];
      return false;
    }
    command->first = *first;
  }
  if (args.size() > 3) {
    command->count = ParseCount(args[3]);
    if (!command->count) {
      *error = "bad sector count: " + args[3];
      return false;
    }
  }
  return true;
}

// Opens the image, which must be a regular file of whole raw sectors (a
// FIFO or a device is refused without waiting on it), and counts them.
std::unique_ptr<TFileStreamMy> OpenImage(const EdcCommand& command, int64_t* sectors,
                                         std::string* error) {
  OpenRules rules;
  rules.regular_only = true;
  try {
    auto image = std::make_unique<TFileStreamMy>(
        command.image, command.fix ? OpenKind::ReadWrite : OpenKind::Read, rules);
    const int64_t size = image->Size();
    *sectors = size / kSectorBytes;
    if (size % kSectorBytes == 0) return image;
    *error = command.image + ": size " + std::to_string(size) + " is not a multiple of 2352";
  } catch (const EStreamError& failure) {
    *error = std::string("cannot open image: ") + failure.what();
  }
  return nullptr;
}

// Opens the image as it was before the edit, which must be a regular file
// of `size` bytes, like the image.
std::unique_ptr<TFileStreamMy> OpenOriginal(const std::string& name, int64_t size,
                                            std::string* error) {
  OpenRules rules;
  rules.regular_only = true;
  try {
    auto original = std::make_unique<TFileStreamMy>(name, OpenKind::Read, rules);
    const int64_t original_size = original->Size();
    if (original_size == size) return original;
    *error = name + ": size " + std::to_string(original_size) + " differs from the image's " +
             std::to_string(size);
  } catch (const EStreamError& failure) {
    *error = std::string("cannot open the original: ") + failure.what();
  }
  return nullptr;
}

// The sectors the command names, inside an image of `sectors` sectors.
bool ChooseRange(const EdcCommand& command, int64_t sectors, SectorRange* range,
                 std::string* error) {
  range->first = command.first;
  range->count = command.count ? *command.count : std::max<int64_t>(0, sectors - command.first);
  if (range->first <= sectors && range->count <= sectors - range->first) return true;
  std::string asked = "sector " + std::to_string(range->first) + " is";
  if (range->count > 1) {
    // Both are at most INT64_MAX, so the last sector fits an unsigned 64-bit.
    const uint64_t last =
        static_cast<uint64_t>(range->first) + static_cast<uint64_t>(range->count) - 1;
    asked = "sectors " + std::to_string(range->first) + " to " + std::to_string(last) + " are";
  }
  *error = asked + " outside the image, which has " +
           (sectors == 0 ? std::string("no sectors")
                         : std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors") +
                               " (0 to " + std::to_string(sectors - 1) + ")");
  return false;
}

// What the examination of one sector found.
struct Verdict {
  SectorKind kind = SectorKind::NoSync;
  SectorFaults faults;
  bool changed = true;          // differs from ORIGINAL outside its EDC/ECC fields
  bool header_changed = false;  // its form is not ORIGINAL's: neither checked nor repaired
  SectorKind original_kind = SectorKind::NoSync;
  int rewrite = 0;  // bit r: fix writes repaired range r
};

// True when an edit changed what decides a sector's form and its EDC/ECC
// fields: the sync pattern, the mode byte or (Mode 2) the submode bytes.  An
// audio sector of the original changed that way when it now looks like data.
bool HeaderChanged(const uint8_t* sector, const uint8_t* original, SectorKind original_kind) {
  if (original_kind == SectorKind::NoSync) return ClassifySector(sector) != SectorKind::NoSync;
  constexpr size_t kSyncBytes = 12, kMode = 15, kSubmode = 18, kSubmodeCopy = 22;
  return std::memcmp(sector, original, kSyncBytes) != 0 || sector[kMode] != original[kMode] ||
         (original[kMode] == 2 && (sector[kSubmode] != original[kSubmode] ||
                                   sector[kSubmodeCopy] != original[kSubmodeCopy]));
}

// True when `sector` differs from `original` anywhere but in the fields
// that a repair of its kind may change.
bool ChangedOutsideRepairs(const uint8_t* sector, const uint8_t* original, SectorKind kind) {
  ByteRange ranges[3];
  const int n = RepairedRanges(kind, ranges);
  size_t at = 0;
  for (int r = 0; r <= n; ++r) {
    const size_t end = r < n ? ranges[r].begin : kRawSectorSize;
    if (std::memcmp(sector + at, original + at, end - at) != 0) return true;
    if (r < n) at = ranges[r].end;
  }
  return false;
}

// Examines one sector; for a repair, puts the regenerated fields into
// `sector` and marks the ranges that differ from what the image holds.
Verdict ExamineSector(const EdcCommand& command, uint8_t* sector, const uint8_t* original) {
  Verdict verdict;
  verdict.kind = ClassifySector(sector);
  if (original) {
    verdict.changed = ChangedOutsideRepairs(sector, original, verdict.kind);
    verdict.original_kind = ClassifySector(original);
    verdict.header_changed = verdict.changed && !command.trust_headers &&
                             HeaderChanged(sector, original, verdict.original_kind);
    if (verdict.header_changed) return verdict;
  }
  if (verdict.kind == SectorKind::UnknownMode) return verdict;
  verdict.faults = CheckSector(sector, verdict.kind);
  if (!command.fix || !verdict.faults.any() || !verdict.changed) return verdict;
  uint8_t repaired[kRawSectorSize];
  std::memcpy(repaired, sector, kRawSectorSize);
  RepairSector(repaired, verdict.kind);
  ByteRange ranges[3];
  const int n = RepairedRanges(verdict.kind, ranges);
  for (int r = 0; r < n; ++r) {
    const size_t length = ranges[r].end - ranges[r].begin;
    if (std::memcmp(repaired + ranges[r].begin, sector + ranges[r].begin, length) == 0) continue;
    std::memcpy(sector + ranges[r].begin, repaired + ranges[r].begin, length);
    verdict.rewrite |= 1 << r;
  }
  return verdict;
}

// Examines sectors [from, to) of `batch` (and of `original`, when given).
void ExamineSectors(const EdcCommand& command, uint8_t* batch, const uint8_t* original,
                    int64_t from, int64_t to, std::vector<Verdict>* verdicts) {
  for (int64_t k = from; k < to; ++k) {
    const size_t at = static_cast<size_t>(k) * kRawSectorSize;
    (*verdicts)[static_cast<size_t>(k)] =
        ExamineSector(command, batch + at, original ? original + at : nullptr);
  }
}

// The second core: a thread that runs one job at a time, so that a batch is
// examined on both cores while the next one is read.  Without a thread to
// be had, a job runs at once on the caller's.
class Helper {
 public:
  Helper() {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
    }
  }
  ~Helper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void Start(std::function<void()> job) {
    if (!thread_.joinable()) return job();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
    }
    wake_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !job_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || job_; });
      if (quit_) return;
      lock.unlock();
      job_();
      lock.lock();
      job_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void()> job_;
  bool quit_ = false;
  std::thread thread_;
};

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

// Goes through the range in batches, printing each batch's lines as it
// ends.  While both cores examine one batch, the next is read into the other
// buffer; repairs are written, as everything else is, by this thread alone.
// Returns 0, or the exit status of a run that had to stop.
int ScanSectors(const EdcCommand& command, TFileStreamMy& image, TFileStreamMy* original,
                const SectorRange& range, const Output& output, Tally* tally) {
  const size_t batch_bytes = static_cast<size_t>(kBatchSectors) * kRawSectorSize;
  BatchBuffer buffers[2];
  for (BatchBuffer& buffer : buffers) {
    buffer.image.reset(new (std::nothrow) uint8_t[batch_bytes]);
    if (original) buffer.original.reset(new (std::nothrow) uint8_t[batch_bytes]);
    if (!buffer.image || (original && !buffer.original))
      return output.RunFailed("no memory for the sector buffers");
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
    return output.RunFailed(std::string(command.fix ? "repair stopped: " : "check stopped: ") +
                            error.what());
  }
  return 0;
}

// The summary lines and the exit status.
int Summarize(const EdcCommand& command, const SectorRange& range, const Tally& tally,
              const Output& output) {
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "Sectors: %lld (Mode 0: %lld, Mode 1: %lld, Mode 2 Form 1: %lld, "
                "Mode 2 Form 2: %lld, no sync: %lld, unknown mode: %lld)\n",
                static_cast<long long>(range.count), static_cast<long long>(tally.kinds[1]),
                static_cast<long long>(tally.kinds[2]), static_cast<long long>(tally.kinds[3]),
                static_cast<long long>(tally.kinds[4]), static_cast<long long>(tally.kinds[0]),
                static_cast<long long>(tally.kinds[5]));
  std::string last =
      command.original.empty()
          ? ""
          : "Unchanged, left as they are: " + std::to_string(tally.unchanged_bad) + "\n";
  last += command.fix ? "Repaired: " + std::to_string(tally.repaired) + "\n"
                      : "Bad: " + std::to_string(tally.bad) + "\n";
  if (!output.Report(summary + last)) return output.ReportLost();
  if (command.fix) return tally.left > 0 ? 1 : 0;
  return tally.bad > 0 ? 1 : 0;
}

}  // namespace

int RunEdcTool(const std::vector<std::string>& args, int out, int err) {
  const Output output{out, err};
  if (args.empty()) {
    WriteAllBytes(err, kUsage);
    return kBadInput;
  }
  if (args[0] == "--help" || args[0] == "-h")
    return output.Report(kUsage) ? 0 : output.ReportLost();
  if (args[0] == "--version")
    return output.Report(std::string(kVersion) + "\nEDC/ECC path: " + ActivePath().name + "\n")
               ? 0
               : output.ReportLost();

  EdcCommand command;
  std::string error;
  if (!ParseCommand(args, &command, &error)) return output.BadInput(error);
  int64_t sectors = 0;
  std::unique_ptr<TFileStreamMy> image = OpenImage(command, &sectors, &error);
  if (!image) return output.BadInput(error);
  std::unique_ptr<TFileStreamMy> original;
  if (!command.original.empty() &&
      !(original = OpenOriginal(command.original, sectors * kSectorBytes, &error)))
    return output.BadInput(error);
  SectorRange range;
  if (!ChooseRange(command, sectors, &range, &error)) return output.BadInput(error);

  Tally tally;
  if (const int stopped = ScanSectors(command, *image, original.get(), range, output, &tally))
    return stopped;
  try {
    image->Release();
  } catch (const EStreamError& failure) {
    return output.RunFailed(std::string("cannot close the image: ") + failure.what());
  }
  return Summarize(command, range, tally, output);
}
