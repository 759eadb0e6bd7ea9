/*
 * Turns argv into strings without argv[0]; an argc of 0 gives none.
 */
#include "io/command_line.h"

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string ProgramFileName(const char* fallback) { return fallback; }
