/*
 * Gets the arguments and the program's own file name from Windows, not from main's parameters.
 */
#include <windows.h>

#include "io/command_line.h"

std::vector<std::string> CommandLineArguments(int, char**) {
  // Not the C runtime's splitting: the whole line, by the program's rule.
  std::vector<std::string> items = SplitCommandLine(GetCommandLineA());
  if (!items.empty()) items.erase(items.begin());
  return items;
}

std::string ProgramFileName(const char* fallback) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A length that fills the buffer means a path cut short, so it is treated like a failure.
  if (length == 0 || length >= sizeof path) return fallback;
  std::string name(path, length);
  const size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}
