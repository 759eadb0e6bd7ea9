#include "io/tool_output.h"

#include <cerrno>
#include <cstring>

#include "io/console_bytes.h"
#include "io/progress.h"

bool ToolOutput::Report(const std::string& text) const {
  return WriteAllBytes(out_, shown_.empty() ? text : Shown(text));
}

void ToolOutput::Note(const std::string& message) const {
  progress::Hide();
  WriteAllBytes(err_, std::string(program_) + ": " + Shown(message) + "\n");
}

ToolOutput ToolOutput::Showing(
    const std::vector<std::pair<std::string, std::string>>& names) const {
  ToolOutput shown = *this;
  for (const auto& name : names)
    if (!name.first.empty()) shown.shown_.push_back(name);
  return shown;
}

std::string ToolOutput::Shown(std::string text) const {
  for (const auto& [scratch, given] : shown_) {
    for (size_t at = text.find(scratch); at != std::string::npos;
         at = text.find(scratch, at + given.size()))
      text.replace(at, scratch.size(), given);
  }
  return text;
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
