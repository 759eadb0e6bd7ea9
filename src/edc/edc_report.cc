#include "edc/edc_report.h"

#include <cstdio>
#include <utility>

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

int Summarize(const EdcCommand& command, const SectorRange& range, const Tally& tally,
              const ToolOutput& output) {
  // The kinds in the order the summary names them, each by its name.
  constexpr SectorKind kSummaryOrder[] = {SectorKind::Mode0,      SectorKind::Mode1,
                                          SectorKind::Mode2Form1, SectorKind::Mode2Form2,
                                          SectorKind::NoSync,     SectorKind::UnknownMode};
  std::string summary = "Sectors: " + std::to_string(range.count) + " (";
  for (SectorKind kind : kSummaryOrder)
    summary += std::string(kind == kSummaryOrder[0] ? "" : ", ") + KindName(kind) + ": " +
               std::to_string(tally.kinds[static_cast<int>(kind)]);
  summary += ")\n";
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
