#include "io/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "io/console_bytes.h"

namespace progress {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedraw = std::chrono::milliseconds(200);

struct Run {
  bool allowed = false;
  int depth = 0;  // runs begun and not ended
  std::string what;
  int64_t total = 0, done = 0;
  bool bytes = false;
  Clock::time_point begun, drawn;
  size_t width = 0;  // of the line on the terminal, 0 when none is
};

Run& TheRun() {
  static Run run;
  return run;
}

void Erase(Run& run) {
  if (run.width == 0) return;
  std::string blank = "\r";
  blank.append(run.width, ' ').append("\r");
  WriteAllBytes(kStandardError, blank);
  run.width = 0;
}

}  // namespace

void Allow(bool allowed) { TheRun().allowed = allowed && IsTerminal(kStandardError); }

void Begin(const std::string& what, int64_t total, bool bytes) {
  Run& run = TheRun();
  if (run.depth++ > 0) return;
  run.what = what;
  run.total = total;
  run.done = 0;
  run.bytes = bytes;
  run.begun = run.drawn = Clock::now();
}

void Step(int64_t more) {
  Run& run = TheRun();
  if (!run.allowed || run.depth == 0 || run.total <= 0) return;
  run.done += more;
  const Clock::time_point now = Clock::now();
  if (now - run.drawn < kRedraw) return;
  run.drawn = now;
  const std::string line = Line(run.what, run.done, run.total, run.bytes,
                                std::chrono::duration<double>(now - run.begun).count());
  const size_t width = line.size();
  // A failed write of the line is no failure of the run: it is only shown.
  std::string drawn = "\r";
  drawn.append(line).append(width < run.width ? run.width - width : 0, ' ');
  WriteAllBytes(kStandardError, drawn);
  run.width = std::max(run.width, width);
}

void Hide() { Erase(TheRun()); }

void End() {
  Run& run = TheRun();
  if (run.depth > 0 && --run.depth > 0) return;
  Erase(run);
}

std::string Line(const std::string& what, int64_t done, int64_t total, bool bytes, double seconds) {
  if (done > total) done = total;
  const double scale = bytes ? 1024.0 * 1024.0 : 1.0;
  const char* unit = bytes ? " MB" : "";
  char text[160];
  const double rate = seconds > 0 ? static_cast<double>(done) / scale / seconds : 0;
  const int percent = static_cast<int>(total > 0 ? done * 100 / total : 0);
  int used = std::snprintf(text, sizeof text, "%s: %.0f of %.0f%s (%d%%)", what.c_str(),
                           static_cast<double>(done) / scale, static_cast<double>(total) / scale,
                           unit, percent);
  if (rate > 0 && used > 0 && static_cast<size_t>(used) < sizeof text) {
    const double left = static_cast<double>(total - done) / scale / rate;
    std::snprintf(text + used, sizeof text - static_cast<size_t>(used), ", %.1f%s/s, %.0f s left",
                  rate, bytes ? " MB" : "", left);
  }
  return text;
}

}  // namespace progress
