#include "edc/edc_tool.h"


#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/console.h"
#include "image/edc_ecc.h"
#include "image/file_stream.h"

namespace {

constexpr const char* Version = "zudrel-edc 1.0.0";
constexpr const char* Usage =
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
    "(check) or sectors left alone (fix); 2 bad input, nothing changed.\n";

// Sectors read per request.
constexpr int64_t BatchSectors = 448;

void Print(int fd, const std::string& text) { WriteAllBytes(fd, text); }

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

// "LBA 2 (00:02:02) Mode 1:" with the address as the header holds it.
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

struct Tally {
  int64_t kinds[6] = {};
  int64_t bad = 0, repaired = 0, left = 0;
};

int Fail(int err, const std::string& message) {
  Print(err, "zudrel-edc: " + message + "\n");
  return 2;
}

}  // namespace

int RunEdcTool(const std::vector<std::string>& args, int out, int err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    Print(args.empty() ? err : out, Usage);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    Print(out, std::string(Version) + "\n");
    return 0;
  }
  const bool fix = args[0] == "fix";
  if ((!fix && args[0] != "check") || args.size() < 2 || args.size() > 4)
    return Fail(err, "usage: zudrel-edc check|fix IMAGE [FIRST [COUNT]] (see --help)");
  const std::string& name = args[1];
  std::optional<int64_t> first = args.size() > 2 ? ParseCount(args[2]) : 0;
  if (!first) return Fail(err, "bad sector number: " + args[2]);
  std::optional<int64_t> given_count;
  if (args.size() > 3) {
    given_count = ParseCount(args[3]);
    if (!given_count) return Fail(err, "bad sector count: " + args[3]);
  }

  std::unique_ptr<TFileStreamMy> image;
  try {
    image = std::make_unique<TFileStreamMy>(name, fix ? OpenKind::ReadWrite : OpenKind::Read);
  } catch (const EStreamError& error) {
    return Fail(err, std::string("cannot open image: ") + error.what());
  }
  if (!image->is_regular()) return Fail(err, name + " is not a regular file");
  const int64_t size = image->Size();
  if (size % static_cast<int64_t>(RawSectorSize) != 0)
    return Fail(err, name + ": size " + std::to_string(size) + " is not a multiple of 2352");
  const int64_t sectors = size / static_cast<int64_t>(RawSectorSize);
  const int64_t count = given_count ? *given_count : std::max<int64_t>(0, sectors - *first);
  if (*first > sectors || count > sectors - *first)
    return Fail(err, "sectors " + std::to_string(*first) + " to " +
                         std::to_string(*first + count - 1) + " are outside the image (" +
                         std::to_string(sectors) + " sectors)");

  std::unique_ptr<uint8_t[]> buffer(new uint8_t[BatchSectors * RawSectorSize]);
  Tally tally;
  std::string report;
  try {
    for (int64_t done = 0; done < count;) {
      const int64_t batch = std::min(BatchSectors, count - done);
      const int64_t offset = (*first + done) * static_cast<int64_t>(RawSectorSize);
      image->SetPosition(offset);
      image->ReadExact(buffer.get(), batch * static_cast<int64_t>(RawSectorSize));
      for (int64_t k = 0; k < batch; ++k) {
        uint8_t* sector = buffer.get() + k * RawSectorSize;
        const int64_t lba = *first + done + k;
        const SectorKind kind = ClassifySector(sector);
        ++tally.kinds[static_cast<int>(kind)];
        if (kind == SectorKind::UnknownMode) {
          ++tally.bad;
          ++tally.left;
          report += SectorName(lba, sector, kind) + ": unusable header" +
                    (fix ? ", left alone\n" : "\n");
          continue;
        }
        const SectorFaults faults = CheckSector(sector, kind);
        if (!faults.any()) continue;
        ++tally.bad;
        report += SectorName(lba, sector, kind) + ": " + FaultList(faults) + " failed" +
                  (fix ? ", repaired\n" : "\n");
        if (!fix) continue;
        uint8_t repaired[RawSectorSize];
        std::memcpy(repaired, sector, RawSectorSize);
        RepairSector(repaired, kind);
        ByteRange ranges[3];
        const int n = RepairedRanges(kind, ranges);
        for (int r = 0; r < n; ++r) {
          const size_t length = ranges[r].end - ranges[r].begin;
          if (std::memcmp(repaired + ranges[r].begin, sector + ranges[r].begin, length) == 0)
            continue;
          image->SetPosition(lba * static_cast<int64_t>(RawSectorSize) +
                             static_cast<int64_t>(ranges[r].begin));
          image->WriteExact(repaired + ranges[r].begin, static_cast<int64_t>(length));
        }
        ++tally.repaired;
      }
      done += batch;
      Print(out, report);
      report.clear();
    }
  } catch (const EStreamError& error) {
    Print(out, report);
    return Fail(err, std::string(fix ? "repair stopped: " : "check stopped: ") + error.what());
  }

  char summary[256];
  std::snprintf(summary, sizeof summary,
                "Sectors: %lld (Mode 0: %lld, Mode 1: %lld, Mode 2 Form 1: %lld, "
                "Mode 2 Form 2: %lld, no sync: %lld, unknown mode: %lld)\n",
                static_cast<long long>(count), static_cast<long long>(tally.kinds[1]),
                static_cast<long long>(tally.kinds[2]), static_cast<long long>(tally.kinds[3]),
                static_cast<long long>(tally.kinds[4]), static_cast<long long>(tally.kinds[0]),
                static_cast<long long>(tally.kinds[5]));
  Print(out, summary);
  if (fix) {
    Print(out, "Repaired: " + std::to_string(tally.repaired) + "\n");
    return tally.left > 0 ? 1 : 0;
  }
  Print(out, "Bad: " + std::to_string(tally.bad) + "\n");
  return tally.bad > 0 ? 1 : 0;
}
