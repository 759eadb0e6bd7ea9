// The progress line of a long run (a convert, a diff, a patch, an extract of
// a tree, a growing edit): what is done of the whole, the rate and the time
// left, one line on standard error redrawn in place a few times a second.
// Only where standard error is a terminal and the program allows it (not
// under --quiet or --json): a pipe or a file gets no byte of it.  One run
// at a time, from anywhere below the program: Begin, Advance, End.
#pragma once

#include <cstdint>
#include <string>

namespace progress {

// The program's choice; the line is drawn only when also allowed here.
void Allow(bool allowed);

// A run of `total` units ("MB" of bytes when `bytes`, else sectors or
// files) called `what` ("convert").  A run begun inside another is part of
// it: only the outer one is shown.
void Begin(const std::string& what, int64_t total, bool bytes);
// `more` units of the run done since the last step.
void Step(int64_t more);
// Clears the line (before another line is written) until the next Advance.
void Hide();
// Clears the line: the run is over.
void End();

// The line for `done` of `total` after `seconds` (tested as it is).
std::string Line(const std::string& what, int64_t done, int64_t total, bool bytes, double seconds);

// A run from its making to its end, however the scope is left.
class Scope {
 public:
  Scope(const std::string& what, int64_t total, bool bytes) { Begin(what, total, bytes); }
  ~Scope() { End(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace progress
