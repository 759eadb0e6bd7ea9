/*
 * Turns the argument list into one run: load the layout, choose a mode from the argument count and
 * the loaded DataSize, then call it. Options are loaded before the choice, so even a run that only
 * shows the usage text can create the options file. The mode functions return nothing, so Dispatch
 * cannot tell a mode that stopped early from one that finished.
 */
#include "cli/dispatch.h"

#include "cli/decode.h"
#include "cli/encode.h"
#include "cli/get.h"
#include "cli/options.h"
#include "cli/write.h"
#include "io/run_locks.h"

namespace {

enum class RunMode {
  ShowUsage,
  NotEnoughParameters,
  DecodeBinToRip,
  EncodeRipToBin,
  GetFromRip,
  WriteToRip,
  TooManyParameters,
  SectorSizeTooSmall,
};

// Console::Line adds CR LF to each entry, so the strings carry no line ends.
constexpr const char* kUsageLines[] = {
    "Zudrel v1.0 ! Taskavel. Usage:",
    "1) Zudrel.exe \"image.bin\" \"save.rip\"",
    "2) Zudrel.exe \"source.rip\" \"save.bin\" *",
    "3) Zudrel.exe \"source.rip\" \"(1st sector)\" \"(file size)\" \"save.dat\"",
    "4) Zudrel.exe \"desten.rip\" \"(1st sector)\" \"(file size)\" \"load.dat\" *",
    "<In \" \" = filenames; in ( ) = numbers; * = just flag, any argument>",
    "1) Break a file to 3 parts (.sectorhead/RIP/.sectordata).",
    "2) Merge 3 parts (.sectorhead/RIP/.sectordata) to one file.",
    "3) Get a file from RIP with known size and LBA start sector.",
    "4) Save (replace content) a file to RIP on its LBA (and correct size).",
    "Three values (size of length parts) saved and loaded from <Zudrel.txt>.",
};

// The mode for `count` arguments; a DataSize below 1 refuses every mode
// (but not the usage text or "Not enough parameters!").
RunMode ChooseRunMode(size_t count, const SectorLayout& layout) {
  // The order of the tests decides which error wins: seven arguments with a DataSize of 0 give
  // SectorSizeTooSmall, not TooManyParameters.
  if (count == 0) return RunMode::ShowUsage;
  if (count == 1) return RunMode::NotEnoughParameters;
  // RunTransfer divides by DataSize for its frame count, so a 0 let through here would become a
  // division by zero.
  if (layout.DataSize < 1) return RunMode::SectorSizeTooSmall;
  switch (count) {
    case 2: return RunMode::DecodeBinToRip;
    case 3: return RunMode::EncodeRipToBin;
    case 4: return RunMode::GetFromRip;
    case 5: return RunMode::WriteToRip;
    default: return RunMode::TooManyParameters;
  }
}

// Runs what `mode` stands for with `args` and `layout`: a mode, the usage
// text or an argument error line.
void Dispatch(RunMode mode, const std::vector<std::string>& args, const SectorLayout& layout,
              const Console& console) {
  switch (mode) {
    case RunMode::ShowUsage:
      for (const char* line : kUsageLines) console.Line(line);
      return;
    case RunMode::NotEnoughParameters: console.Line("Not enough parameters!"); return;
    case RunMode::SectorSizeTooSmall: console.Line("Error: sectorsize < 1 !"); return;
    case RunMode::TooManyParameters: console.Line("Too many parameters!"); return;
    // The indexes here and below are in range only because ChooseRunMode derived the mode from
    // args.size().
    case RunMode::DecodeBinToRip: DecodeBinToRip(args[0], args[1], layout, console); return;
    // The third argument only selects this mode by being there; its text is not read. The fifth
    // one of WriteToRip is treated the same way.
    case RunMode::EncodeRipToBin: EncodeRipToBin(args[0], args[1], layout, console); return;
    case RunMode::GetFromRip:
      GetFromRip(args[0], args[1], args[2], args[3], layout, console);
      return;
    case RunMode::WriteToRip:
      WriteToRip(args[0], args[1], args[2], args[3], layout, console);
      return;
  }
}

}  // namespace

std::vector<std::string> ArgumentList(const std::vector<std::string>& command_line) {
  std::vector<std::string> args;
  // Dropping happens before counting, so "a.bin", "", "b.rip" counts as two arguments and decodes.
  for (const std::string& arg : command_line)
    if (!arg.empty()) args.push_back(arg);
  return args;
}

void RunZudrel(const std::vector<std::string>& args, const Console& console) {
  // Declared first so that it is destroyed last, after Dispatch has returned or thrown.
  RunLocks locks;
  SectorLayout layout;  // the defaults 24/2048/280
  LoadOptions(&layout, console);
  Dispatch(ChooseRunMode(args.size(), layout), args, layout, console);
}
