/*
 * Gives the tests their scratch directories, file helpers, repeatable test data and a way to run
 * the programs and collect status, output and errors. A ScratchTest makes a new directory, Zudrel
 * runs the program inside it through RunIn, and TearDown removes it. RunIn has a Windows form that
 * captures output in files and a POSIX form that uses pipes. Both report an abnormal end as a
 * status of 128 or more, which ExpectNormalEnd relies on.
 */
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/options.h"

// A file that cannot be opened gives an empty string and no test failure, so a comparison with ""
// does not tell an empty file from an absent one. Use PathExists where that matters.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string FixturePath(const std::string& relative_path) {
  return std::string(ZUDREL_FIXTURES) + "/" + relative_path;
}

std::string Fixture(const std::string& relative_path) {
  const std::string path = FixturePath(relative_path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // This records a failure but does not stop the test, which goes on with an empty string.
    ADD_FAILURE() << "missing fixture " << path;
    return "";
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps CR LF pairs as given. The stream is flushed and closed on return, so a
  // program started next sees the whole file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PathExists(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is missing still counts as
  // existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

int64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

bool MakeDirectory(const std::string& path) {
  std::error_code error;
  // The result is false both on an error and when the directory is already there. The Windows loop
  // in SetUp needs this to pass over names in use.
  return std::filesystem::create_directory(path, error);
}

bool RemoveFile(const std::string& path) {
  std::error_code error;
  // A link is removed itself, not its target, and a name that does not exist gives false.
  return std::filesystem::remove(path, error);
}

bool HardLink(const std::string& target, const std::string& link) {
  std::error_code error;
  std::filesystem::create_hard_link(target, link, error);
  return !error;
}

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // A 32-bit xorshift generator, of which the low byte of each state is used. The same seed gives
  // the same bytes on each platform, and a shorter pattern is a prefix of a longer one. State 0
  // would repeat forever; the added 1 makes seed 0 start at 1.
  uint32_t x = 0x9E3779B9u * seed + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

std::string NoSuchFileText() {
#ifdef _WIN32
  char text[512];
  // System messages end with a period and a line break. The loop after the call cuts these off, so
  // the text can be placed within a longer expected line.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                ERROR_FILE_NOT_FOUND, 0, text, sizeof text, nullptr);
  while (length > 0 && std::strchr("\r\n. ", text[length - 1])) --length;
  return std::string(text, length);
#else
  return std::strerror(ENOENT);
#endif
}

std::string NamePiece(std::string_view text) {
  // Test names may hold only letters, digits and underscores. Other bytes become an underscore and
  // two hex digits, so "+7" gives "_2B7". An underscore is itself escaped, as "_5F", which keeps
  // different texts from getting the same name.
  static const char* hex = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      name += static_cast<char>(c);
    } else {
      name += '_';
      name += hex[c >> 4];
      name += hex[c & 15];
    }
  }
  return name;
}

std::string NamePiece(int64_t number) {
  std::string name = std::to_string(number);
  // A minus sign is not allowed in a test name either: -5 becomes "m5".
  if (name[0] == '-') name[0] = 'm';
  return name;
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string OptionsText(const SectorLayout& layout) { return OptionsFileText(layout); }

#ifdef _WIN32
RunResult RunIn(const std::string& exe, const std::string& dir,
                const std::vector<std::string>& args, const RunOptions& options) {
  std::string command = QuoteArgument(exe);
  for (const std::string& arg : args) {
    command += ' ';
    command += QuoteArgument(arg);
  }
  return RunCommandLine(exe, dir, command, options);
}

std::string QuoteArgument(const std::string& arg) {
  // An empty argument is quoted too, as otherwise it would vanish from the command line.
  // Characters up to 32 take in the blank, tab and line breaks.
  bool plain = !arg.empty();
  for (unsigned char c : arg) plain = plain && c > 32 && c != '"';
  return plain ? arg : "\"" + arg + "\"";
}

// Standard output and error go to files beside the directory, so that the
// run's own directory holds only what the run made.
RunResult RunCommandLine(const std::string& exe, const std::string& dir,
                         const std::string& command_line, const RunOptions& options) {
  // The child can use the output files only if their handles are inheritable, which this structure
  // asks for, together with the TRUE passed to CreateProcessA.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::string out_path = dir + ".stdout", err_path = dir + ".stderr";
  auto create = [&](const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = options.close_stdout
                   ? nullptr
                   : create(options.stdout_path.empty() ? out_path : options.stdout_path);
  HANDLE err = options.close_stderr ? nullptr : create(err_path);
  // The child inherits this process's environment, so the settings are put in here before the
  // start and the old values are restored after it.
  std::vector<std::pair<std::string, std::string>> saved;
  for (const std::string& setting : options.env) {
    const size_t equals = setting.find('=');
    const std::string name = setting.substr(0, equals);
    char old[4096];
    const DWORD length = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
    // "\x01" marks a variable that was not set, so that the restoring loop removes it rather than
    // setting it to a text.
    saved.emplace_back(name, length ? std::string(old, length) : std::string("\x01"));
    SetEnvironmentVariableA(name.c_str(), setting.substr(equals + 1).c_str());
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcessA takes a pointer to writable characters, hence the copy of the const argument.
  std::string line = command_line;
  RunResult result;
  if (CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // Crash codes are large numbers: 0xC0000005 becomes 128 + 5 = 133. Statuses below 128 pass
    // unchanged, so the limit means the same as for signals on POSIX.
    result.status = code < 128 ? static_cast<int>(code) : 128 + static_cast<int>(code & 0x7F);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    // A child that did not start is the harness's failure, not the program's:
    // say so with the system's code, where the test's output shows it.
    const DWORD error = GetLastError();
    std::fprintf(stderr, "CreateProcess %s failed: error %lu\n", exe.c_str(), error);
  }
  for (const auto& [name, value] : saved)
    SetEnvironmentVariableA(name.c_str(), value == "\x01" ? nullptr : value.c_str());
  if (out) CloseHandle(out);
  if (err) CloseHandle(err);
  // If the output was sent elsewhere, `out` stays empty. If it was closed, the file was never
  // created and ReadFile gives an empty string.
  if (options.stdout_path.empty()) result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  RemoveFile(out_path);
  RemoveFile(err_path);
  return result;
}

#else
namespace {

// The child's environment: this one, with `settings` put in ("NAME=VALUE",
// a later one of a name over an earlier one).  A run with an injected fault
// is judged by its status, its lines and its files: under AddressSanitizer
// it skips the leak scan at exit, which costs more than the run itself
// (memory errors are still caught).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& settings) {
  const auto name_of = [](const std::string& entry) {
    // The "=" is kept as part of the name, so that "PATH=" cannot match an entry of "PATHEXT=".
    return entry.substr(0, entry.find('=') + 1);
  };
  std::vector<std::string> added;
  const bool faulted = std::any_of(settings.begin(), settings.end(), [](const std::string& one) {
    return one.rfind("ZUDREL_FAULT=", 0) == 0;
  });
  // The flag is appended to the options already in force rather than replacing them. The caller's
  // settings are added afterwards, so an ASAN_OPTIONS among them still wins.
  if (const char* asan = std::getenv("ASAN_OPTIONS"); faulted && asan)
    added.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
  added.insert(added.end(), settings.begin(), settings.end());
  std::vector<std::string> all;
  const auto put = [&](const std::string& entry) {
    const std::string name = name_of(entry);
    // The old entry is erased before the new one goes in, because with two entries of one name it
    // would be up to the child which of them it sees.
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const std::string& kept) { return name_of(kept) == name; }),
              all.end());
    all.push_back(entry);
  };
  for (char** entry = environ; *entry; ++entry) all.push_back(*entry);
  for (const std::string& one : added) put(one);
  return all;
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // The pointers borrow from the strings, so the vector passed in must outlive their use and not
  // change meanwhile. That is why RunIn keeps both string lists in named variables. The closing
  // null is what the exec functions stop at.
  for (const std::string& one : strings) pointers.push_back(const_cast<char*>(one.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunResult RunIn(const std::string& exe, const std::string& dir,
                const std::vector<std::string>& args, const RunOptions& options) {
  // Pipes, not files, so that a file-size limit of the child cuts nothing
  // of what it prints.  They close in the child as it starts the program.
  int out_pipe[2], err_pipe[2];
  // The duplicates made as descriptors 1 and 2 do not carry the close-on-exec flag, so they alone
  // survive into the program.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv_strings = {exe};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  const std::vector<std::string> env_strings = ChildEnvironment(options.env);
  std::vector<char*> argv = Pointers(argv_strings), envp = Pointers(env_strings);
  pid_t pid = -1;
  // posix_spawn has no action for a file-size limit or an alarm. A run that needs either goes
  // through fork, where the child sets them before execve.
  if (options.file_size_limit == 0 && options.time_limit == 0) {
    // Spawned, not forked: a copy of this large process for each run costs
    // more than most runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order added, so a relative `stdout_path` is resolved inside `dir`.
    // The fork branch keeps the same order.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (options.close_stdout)
      posix_spawn_file_actions_addclose(&actions, 1);
    else if (!options.stdout_path.empty())
      posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(), O_WRONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (options.close_stderr)
      posix_spawn_file_actions_addclose(&actions, 2);
    else
      posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // posix_spawn returns its error number instead of setting errno. It is stored there so that
    // the common failure message below serves both branches.
    if (const int failed =
            posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data())) {
      errno = failed;
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  } else {
    pid = fork();
    if (pid == 0) {
      // The child leaves through _exit, never by returning into the test program. Status 126 means
      // its setup failed, 127 that the program could not be executed.
      if (chdir(dir.c_str()) != 0) _exit(126);
      if (options.close_stdout) {
        close(1);
      } else if (!options.stdout_path.empty()) {
        // Without O_CREAT the path has to exist already, as a device does.
        int fd = open(options.stdout_path.c_str(), O_WRONLY);
        if (fd < 0) _exit(126);
        dup2(fd, 1);
        close(fd);
      } else {
        dup2(out_pipe[1], 1);
      }
      if (options.close_stderr)
        close(2);
      else
        dup2(err_pipe[1], 2);
      if (options.file_size_limit > 0) {
        // The programs must survive the limit themselves: SIGXFSZ keeps the
        // action that kills a process.
        signal(SIGXFSZ, SIG_DFL);
        const rlim_t bytes = static_cast<rlim_t>(options.file_size_limit);
        // The hard limit is lowered along with the soft one, so the program cannot simply raise it
        // again.
        rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      // A pending alarm survives execve. Unless the program handles SIGALRM, it is killed when the
      // time is up and the status is 128 + 14 = 142.
      if (options.time_limit > 0) alarm(options.time_limit);
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  if (pid < 0) {
    // No child exists to use the pipes, so all four ends are closed here. The status is the same
    // 127 that a failed execve gives.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), std::strerror(errno));
    RunResult failed;
    failed.status = 127;
    return failed;
  }
  // The parent must drop its write ends, or the reads below would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // Both pipes are watched together. Reading one to its end first could hang, with the child
  // blocked on the other pipe once that is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a finished pipe stays in the array as -1. Any event
      // leads to a read, including a hang-up, where read returns the remaining bytes and then 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int wait_status = 0;
  // The wait comes after the pipes are drained, since a child still blocked on a full pipe would
  // never exit.
  waitpid(pid, &wait_status, 0);
  // A child killed by signal 11 gives 139, the range that ExpectNormalEnd rejects.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return result;
}

#endif

void ExpectNormalEnd(const RunResult& run) {
  EXPECT_LT(run.status, 128) << "ended by signal " << run.status - 128;
  // The text is searched as well as the status, because a sanitizer can report an error and still
  // let the program end with an ordinary status.
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
}

void ExpectFailureReport(const RunResult& run) {
  EXPECT_EQ(run.status, 1);
  const std::string& err = run.err;
  // The expected shape is "Exception ... in module <name> at 0040A1B2.", then a message line
  // ending in a period, then one blank line and nothing more.
  const std::string in_module = std::string(" in module ") + kZudrelModule + " at ";
  const size_t module = err.find(in_module);
  const size_t hex_at = module + in_module.size();
  const size_t first_end = err.find("\r\n");
  // The order of these conditions matters: if the module text is missing, `hex_at` is meaningless,
  // and `first_end` is used as an index only once it is known to lie 9 past it, for eight digits
  // and the period.
  bool well_formed = err.rfind("Exception ", 0) == 0 && module != std::string::npos &&
                     first_end == hex_at + 9 && err[first_end - 1] == '.';
  for (size_t i = hex_at; well_formed && i < hex_at + 8; ++i)
    well_formed = std::isxdigit(static_cast<unsigned char>(err[i])) && !std::islower(err[i]);
  const size_t message_end = well_formed ? err.find("\r\n", first_end + 2) : std::string::npos;
  well_formed = well_formed && message_end != std::string::npos && err[message_end - 1] == '.' &&
                err.compare(message_end, std::string::npos, "\r\n\r\n") == 0;
  EXPECT_TRUE(well_formed) << err;
}

void ScratchTest::SetUp() {
#ifdef _WIN32
  const std::string base = std::filesystem::temp_directory_path().string() + "zudrel-test-";
  // Process number and tick count only give a likely free start. The loop counts up until a
  // directory is really created, so an existing one is never reused.
  for (unsigned n = GetCurrentProcessId() * 1000u + GetTickCount() % 1000u;; ++n) {
    dir_ = base + std::to_string(n);
    if (MakeDirectory(dir_)) break;
  }
#else
  // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/zudrel-test-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  dir_ = name;
#endif
}

// A derived fixture that overrides this must call it, as its last step if it still needs the
// files. Links inside the directory are removed without touching their targets.
void ScratchTest::TearDown() { std::filesystem::remove_all(dir_); }

RunResult ScratchTest::Zudrel(const std::vector<std::string>& args,
                              const RunOptions& options) const {
  return RunIn(ZUDREL_EXE, dir_, args, options);
}

void ScratchTest::UseLayout(const SectorLayout& layout) const {
  // With a readable options file in place, the program has no reason to create one, so "Options
  // file created." does not appear in the expected output.
  WriteFile(Path("Zudrel.txt"), OptionsText(layout));
}
