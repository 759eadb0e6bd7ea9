#include "edc/edc_tool.h"

#include <memory>
#include <string>

#include "edc/edc_command.h"
#include "edc/edc_report.h"
#include "edc/sector_scan.h"
#include "io/console_bytes.h"
#include "io/file_stream.h"
#include "io/tool_output.h"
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

constexpr int64_t kSectorBytes = static_cast<int64_t>(kRawSectorSize);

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

}  // namespace

int RunEdcTool(const std::vector<std::string>& args, int out, int err) {
  const ToolOutput output("zudrel-edc", out, err, "report");
  if (args.empty()) {
    WriteAllBytes(err, kUsage);
    return kExitBadInput;
  }
  if (args[0] == "--help" || args[0] == "-h")
    return output.Report(kUsage) ? 0 : output.ReportLost();
  if (args[0] == "--version")
    return output.Report(std::string(kVersion) + "\nEDC/ECC path: " + ActivePath().name + "\n")
               ? 0
               : output.ReportLost();

  EdcCommand command;
  std::string error;
  if (!ParseCommand(args, &command, &error)) return output.Fail(kExitBadInput, error);
  int64_t sectors = 0;
  std::unique_ptr<TFileStreamMy> image = OpenImage(command, &sectors, &error);
  if (!image) return output.Fail(kExitBadInput, error);
  std::unique_ptr<TFileStreamMy> original;
  if (!command.original.empty() &&
      !(original = OpenOriginal(command.original, sectors * kSectorBytes, &error)))
    return output.Fail(kExitBadInput, error);
  SectorRange range;
  if (!ChooseRange(command, sectors, &range, &error)) return output.Fail(kExitBadInput, error);

  Tally tally;
  if (const int stopped = ScanSectors(command, *image, original.get(), range, output, &tally))
    return stopped;
  try {
    image->Release();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, std::string("cannot close the image: ") + failure.what());
  }
  return Summarize(command, range, tally, output);
}
