#include "edc/edc_tool.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "io/console_bytes.h"
#include "io/file_stream.h"
#include "sector/edc_ecc.h"

namespace {

constexpr const char* kVersion = "zudrel-edc 1.0.0";
constexpr const char* kUsage =
    "Usage: zudrel-edc check IMAGE [FIRST [COUNT]]\n"
    "       zudrel-edc fix IMAGE [FIRST [COUNT]]\n"
    "\n"
    "Checks (check) or regenerates in place (fix) the EDC and ECC of the data\n"
    "sectors of IMAGE, a raw image of 2352-byte sectors, from sector FIRST\n"
    "(default 0) for COUNT sectors (default: to the end).  Sectors without the\n"
    "sync pattern (audio) are skipped; fix rewrites only the EDC/ECC bytes of\n"
    "sectors that fail.\n"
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

// Reads "check|fix IMAGE [FIRST [COUNT]]"; false with *error otherwise.
bool ParseCommand(const std::vector<std::string>& args, EdcCommand* command, std::string* error) {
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

// The sectors the command names, inside an image of `sectors` sectors.
bool ChooseRange(const EdcCommand& command, int64_t sectors, SectorRange* range,
                 std::string* error) {
  range->first = command.first;
  range->count = command.count ? *command.count : std::max<int64_t>(0, sectors - command.first);
  if (range->first <= sectors && range->count <= sectors - range->first) return true;
  // Both are at most INT64_MAX, so the last sector fits an unsigned 64-bit.
  const uint64_t last =
      static_cast<uint64_t>(range->first) + static_cast<uint64_t>(range->count) - 1;
  *error = "sectors " + std::to_string(range->first) + " to " + std::to_string(last) +
           " are outside the image (" + std::to_string(sectors) + " sectors)";
  return false;
}

// Writes the regenerated EDC/ECC of sector `lba` (held in `sector`) where it
// differs from what the image holds.
void RepairInPlace(TFileStreamMy& image, int64_t lba, const uint8_t* sector, SectorKind kind) {
  uint8_t repaired[kRawSectorSize];
  std::memcpy(repaired, sector, kRawSectorSize);
  RepairSector(repaired, kind);
  ByteRange ranges[3];
  const int n = RepairedRanges(kind, ranges);
  for (int r = 0; r < n; ++r) {
    const size_t length = ranges[r].end - ranges[r].begin;
    if (std::memcmp(repaired + ranges[r].begin, sector + ranges[r].begin, length) == 0) continue;
    image.SetPosition(lba * kSectorBytes + static_cast<int64_t>(ranges[r].begin));
    image.WriteExact(repaired + ranges[r].begin, static_cast<int64_t>(length));
  }
}

// Checks one sector, repairs it when asked, and tells about it in `report`.
void ExamineSector(const EdcCommand& command, TFileStreamMy& image, int64_t lba,
                   const uint8_t* sector, Tally* tally, std::string* report) {
  const SectorKind kind = ClassifySector(sector);
  ++tally->kinds[static_cast<int>(kind)];
  if (kind == SectorKind::UnknownMode) {
    ++tally->bad;
    ++tally->left;
    *report += SectorName(lba, sector, kind) + ": unusable header" +
               (command.fix ? ", left alone\n" : "\n");
    return;
  }
  const SectorFaults faults = CheckSector(sector, kind);
  if (!faults.any()) return;
  ++tally->bad;
  *report += SectorName(lba, sector, kind) + ": " + FaultList(faults) + " failed" +
             (command.fix ? ", repaired\n" : "\n");
  if (!command.fix) return;
  RepairInPlace(image, lba, sector, kind);
  ++tally->repaired;
}

// Goes through the range in batches, printing each batch's lines as it
// ends.  Returns 0, or the exit status of a run that had to stop.
int ScanSectors(const EdcCommand& command, TFileStreamMy& image, const SectorRange& range,
                const Output& output, Tally* tally) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBatchSectors * kRawSectorSize]);
  if (!buffer) return output.RunFailed("no memory for the sector buffer");
  std::string report;
  try {
    for (int64_t done = 0; done < range.count;) {
      const int64_t batch = std::min(kBatchSectors, range.count - done);
      image.SetPosition((range.first + done) * kSectorBytes);
      image.ReadExact(buffer.get(), batch * kSectorBytes);
      for (int64_t k = 0; k < batch; ++k)
        ExamineSector(command, image, range.first + done + k,
                      buffer.get() + static_cast<size_t>(k) * kRawSectorSize, tally, &report);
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
  const std::string last = command.fix ? "Repaired: " + std::to_string(tally.repaired) + "\n"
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
    return output.Report(std::string(kVersion) + "\n") ? 0 : output.ReportLost();

  EdcCommand command;
  std::string error;
  if (!ParseCommand(args, &command, &error)) return output.BadInput(error);
  int64_t sectors = 0;
  std::unique_ptr<TFileStreamMy> image = OpenImage(command, &sectors, &error);
  if (!image) return output.BadInput(error);
  SectorRange range;
  if (!ChooseRange(command, sectors, &range, &error)) return output.BadInput(error);

  Tally tally;
  if (const int stopped = ScanSectors(command, *image, range, output, &tally)) return stopped;
  try {
    image->Release();
  } catch (const EStreamError& failure) {
    return output.RunFailed(std::string("cannot close the image: ") + failure.what());
  }
  return Summarize(command, range, tally, output);
}
