// zudrel-disc: list, extract and replace a file by name in a disc image.
#include <string>
#include <vector>

#include "disc/disc_tool.h"
#include "io/command_line.h"
#include "io/console_bytes.h"
#include "io/run_locks.h"

int main(int argc, char** argv) {
  PrepareStandardStreams();
  RunLocks locks;
  return RunDiscTool(CommandLineArguments(argc, argv), kStandardOutput, kStandardError);
}
