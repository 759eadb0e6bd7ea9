// The command line as the platform hands it over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The arguments after the program name, empty ones included.  Where the
// platform gives the command line as one text (Windows), it is split by
// SplitCommandLine.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Splits a command line given as one text into its items, the program name
// first: every byte from 1 to 32 is a blank that ends an item; double
// quotes group blanks into an item and are removed; an item that is only
// quotes ("") is an empty item.  A backslash has no special meaning.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The program's file name without its directory, as the failure report
// names it: the executable's own name where the platform tells it, else
// `fallback`.
std::string ProgramFileName(const char* fallback);
