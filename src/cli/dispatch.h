// The run: options, the choice of mode by argument count, and the mode.
#pragma once

#include <string>
#include <vector>

#include "cli/console.h"
#include "image/sector_layout.h"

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

// The mode for `count` arguments; a DataSize below 1 refuses every mode
// (but not the usage text or "Not enough parameters!").
RunMode ChooseRunMode(size_t count, const SectorLayout& layout);

// The arguments that count: the command line after the program name, with
// empty arguments dropped.
std::vector<std::string> ArgumentList(int argc, char** argv);

// One whole run: defaults, the options file in the current directory, then
// the mode chosen by `args`.  Failures that no mode handles (a console or
// options-file fault) escape to the caller.
void RunZudrel(const std::vector<std::string>& args, const Console& console);

// Runs what `mode` stands for with `args` and `layout`: a mode, the usage
// text or an argument error line.
void Dispatch(RunMode mode, const std::vector<std::string>& args, const SectorLayout& layout,
              const Console& console);
