// Where the companion programs' text goes: results on standard output,
// messages on standard error as "PROGRAM: message", and the exit statuses
// they share.  A result that cannot be written is a failed run (a script
// would read half of it), unless its reader went away.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The exit statuses of zudrel-edc, zudrel-ls and zudrel-disc.
constexpr int kExitDone = 0;
constexpr int kExitNotFound = 1;  // also: bad sectors, sectors left alone
constexpr int kExitBadInput = 2;  // nothing changed
constexpr int kExitFailed = 3;    // a read, write or position failed, or the output was lost

class ToolOutput {
 public:
  // `result` names what standard output carries in the line of a lost one
  // ("cannot write the output", "cannot write the report").
  ToolOutput(const char* program, int out, int err, const char* result = "output")
      : program_(program), result_(result), out_(out), err_(err) {}

  // Writes `text` to standard output now; false when it cannot be written.
  bool Report(const std::string& text) const;
  // "PROGRAM: message" on standard error.
  void Note(const std::string& message) const;
  // Notes `message` and returns `status`.
  int Fail(int status, const std::string& message) const;
  // The status of a run whose output was lost (errno says why): 3 with a
  // line saying so, or 0 when the reader went away (a closed pipe) and
  // `pipe_is_done`, as for a listing cut short by `head`.
  int ReportLost(bool pipe_is_done = false) const;

  int out() const { return out_; }
  int err() const { return err_; }

  // The same output, whose lines and results say `names[i].second` wherever
  // they would say `names[i].first` (tried in order): the name the user gave
  // in place of a scratch file's that a step made of it.
  ToolOutput Showing(const std::vector<std::pair<std::string, std::string>>& names) const;
  // `text` with those names put in.
  std::string Shown(std::string text) const;

 private:
  const char* program_;
  const char* result_;
  int out_, err_;
  std::vector<std::pair<std::string, std::string>> shown_;
};
