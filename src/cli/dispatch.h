// The run: options, the choice of mode by argument count, and the mode.
#pragma once

#include <string>
#include <vector>

#include "cli/console.h"

// The arguments that count: the command line after the program name, with
// empty arguments dropped.
std::vector<std::string> ArgumentList(const std::vector<std::string>& command_line);

// One whole run: defaults, the options file in the current directory, then
// the mode chosen by the number of `args`.  Every file a mode touches stays
// locked against other programs until the run ends.  Failures that no mode
// handles (a console or options-file fault) escape to the caller.
void RunZudrel(const std::vector<std::string>& args, const Console& console);
