// zudrel-edc: EDC/ECC check and repair for raw images of 2352-byte sectors.
#include <string>
#include <vector>

#include "edc/edc_tool.h"
#include "io/command_line.h"
#include "io/console_bytes.h"
#include "io/run_locks.h"

int main(int argc, char** argv) {
  PrepareStandardStreams();
  RunLocks locks;
  return RunEdcTool(CommandLineArguments(argc, argv), kStandardOutput, kStandardError);
}
