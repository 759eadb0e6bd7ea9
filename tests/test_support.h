// Helpers for tests: scratch directories, files, byte patterns, and black-box
// runs of the built executable.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli/mode_open.h"
#include "sector/sector_layout.h"

std::string ReadFile(const std::string& path);
// The bytes of a fixture file of the repository (tests/data/...).  A missing
// fixture fails the test that asked for it.
std::string Fixture(const std::string& relative_path);
// Where the fixtures are.
std::string FixturePath(const std::string& relative_path);
void WriteFile(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);  // any entry, links not followed
int64_t FileSize(const std::string& path);
bool MakeDirectory(const std::string& path);
bool RemoveFile(const std::string& path);
bool HardLink(const std::string& target, const std::string& link);

// `size` bytes in which every position shows: no two nearby windows are
// alike, so a part copied to the wrong place never matches.
std::string Pattern(size_t size, unsigned seed = 1);

// A test-name piece for any text: letters and digits stay, every other byte
// becomes "_" and its two hex digits, so that different texts give
// different names.
std::string NamePiece(std::string_view text);
// A number as a name piece: "m" before a negative one's digits.
std::string NamePiece(int64_t number);

// Console lines as the program writes them: each one ended by CR LF.
std::string Lines(std::initializer_list<std::string> lines);

// The options file text that gives `layout`.
std::string OptionsText(const SectorLayout& layout);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

struct RunOptions {
  std::string stdout_path;       // send standard output here instead of capturing it
  bool close_stdout = false;     // start with standard output closed
  uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes (SIGXFSZ kills); 0: none (POSIX)
  bool close_stderr = false;     // start with standard error closed
  std::vector<std::string> env;  // "NAME=VALUE" added to the environment
  unsigned time_limit = 0;       // seconds until SIGALRM ends a run that hangs; 0: none (POSIX)
};

// Asserts that a run ended by itself: no signal, and no sanitizer report.
void ExpectNormalEnd(const RunResult& run);

// Asserts the failure report on standard error and exit status 1:
// "Exception <kind> in module zudrel at <8 hex digits>.", the message ended
// by a full stop, and an empty line, each ended by CR LF.
void ExpectFailureReport(const RunResult& run);

// Runs the executable at `exe` in `dir` with `args`.
RunResult RunIn(const std::string& exe, const std::string& dir,
                const std::vector<std::string>& args, const RunOptions& options = {});

#ifdef _WIN32
// An argument as the command line needs it: in quotes when it is empty or
// holds a blank.
std::string QuoteArgument(const std::string& arg);
// Runs `exe` with `command_line` exactly as given (its first item is the
// program name).
RunResult RunCommandLine(const std::string& exe, const std::string& dir,
                         const std::string& command_line, const RunOptions& options = {});
#endif

// The system's text for a missing file, as the programs print it.
std::string NoSuchFileText();

// The name the failure report gives the program.
#ifdef _WIN32
constexpr const char* kZudrelModule = "zudrel.exe";
#else
constexpr const char* kZudrelModule = "zudrel";
#endif

// A fresh scratch directory for each test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Runs zudrel in the scratch directory.
  RunResult Zudrel(const std::vector<std::string>& args, const RunOptions& options = {}) const;
  // Writes Zudrel.txt so that runs use `layout` (silently).
  void UseLayout(const SectorLayout& layout) const;

  std::string dir_;
};
