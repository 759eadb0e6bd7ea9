// zudrel: split raw sector images into user data and companions, merge them
// back, and cut or replace one file inside the user data.
#include "cli/console.h"
#include "cli/dispatch.h"
#include "cli/failure_report.h"
#include "io/command_line.h"

int main(int argc, char** argv) {
  PrepareStandardStreams();
  try {
    RunZudrel(ArgumentList(CommandLineArguments(argc, argv)), Console{});
  } catch (...) {
    WriteAllBytes(kStandardError, ReportCurrentException(ProgramFileName("zudrel")));
    return 1;
  }
  return 0;
}
