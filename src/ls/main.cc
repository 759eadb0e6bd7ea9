// zudrel-ls: lists the files of a RIP with their LBA and size.
#include <string>
#include <vector>

#include "io/command_line.h"
#include "io/console_bytes.h"
#include "io/run_locks.h"
#include "ls/ls_tool.h"

int main(int argc, char** argv) {
  PrepareStandardStreams();
  RunLocks locks;
  return RunLsTool(CommandLineArguments(argc, argv), kStandardOutput, kStandardError);
}
