// zudrel: split raw sector images into user data and companions, merge them
// back, and cut or replace one file inside the user data.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "cli/console.h"
#include "cli/dispatch.h"
#include "cli/failure_report.h"

namespace {

// A closed standard descriptor would be handed to the next file opened, and
// the report lines would land in an image.  Park it on /dev/null instead,
// read-only for the output ones, so that writing to it still fails.
void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int spare = ::open("/dev/null", O_RDONLY);
    if (spare >= 0 && spare != fd) {
      dup2(spare, fd);
      ::close(spare);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ReserveStandardDescriptors();
  // A reader that went away is a console write that fails, not a silent
  // death by signal.
  signal(SIGPIPE, SIG_IGN);
  try {
    RunZudrel(ArgumentList(argc, argv), Console{1});
  } catch (...) {
    WriteAllBytes(2, ReportCurrentException("zudrel"));
    return 1;
  }
  return 0;
}
