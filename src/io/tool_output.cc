#include "io/tool_output.h"

#include <cerrno>
#include <cstring>

#include "io/console_bytes.h"

bool ToolOutput::Report(const std::string& text) const { return WriteAllBytes(out_, text); }

void ToolOutput::Note(const std::string& message) const {
  WriteAllBytes(err_, std::string(program_) + ": " + message + "\n");
}

int ToolOutput::Fail(int status, const std::string& message) const {
  Note(message);
  return status;
}

int ToolOutput::ReportLost(bool pipe_is_done) const {
  if (pipe_is_done && errno == EPIPE) return kExitDone;
  return Fail(kExitFailed,
              std::string("cannot write the ") + result_ + ": " + std::strerror(errno));
}
