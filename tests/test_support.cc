#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/options.h"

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
    ADD_FAILURE() << "missing fixture " << path;
    return "";
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

int64_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = 0x9E3779B9u * seed + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

std::string NamePiece(std::string_view text) {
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
  if (name[0] == '-') name[0] = 'm';
  return name;
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string OptionsText(const SectorLayout& layout) { return OptionsFileText(layout); }

RunResult RunIn(const std::string& exe, const std::string& dir,
                const std::vector<std::string>& args, const RunOptions& options) {
  // Pipes, not files, so that a file-size limit of the child cuts nothing
  // of what it prints.
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.close_stdout) {
      close(1);
    } else if (!options.stdout_path.empty()) {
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
    for (const std::string& setting : options.env) putenv(const_cast<char*>(setting.c_str()));
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (options.file_size_limit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{options.file_size_limit, options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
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
  waitpid(pid, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                         : 128 + WTERMSIG(wait_status);
  return result;
}

void ExpectNormalEnd(const RunResult& run) {
  EXPECT_LT(run.status, 128) << "ended by signal " << run.status - 128;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
}

void ExpectFailureReport(const RunResult& run) {
  EXPECT_EQ(run.status, 1);
  const std::string& err = run.err;
  const size_t module = err.find(" in module zudrel at ");
  const size_t first_end = err.find("\r\n");
  bool well_formed = err.rfind("Exception ", 0) == 0 && module != std::string::npos &&
                     first_end == module + 21 + 9 && err[first_end - 1] == '.';
  for (size_t i = module + 21; well_formed && i < module + 29; ++i)
    well_formed = std::isxdigit(static_cast<unsigned char>(err[i])) && !std::islower(err[i]);
  const size_t message_end = well_formed ? err.find("\r\n", first_end + 2) : std::string::npos;
  well_formed = well_formed && message_end != std::string::npos && err[message_end - 1] == '.' &&
                err.compare(message_end, std::string::npos, "\r\n\r\n") == 0;
  EXPECT_TRUE(well_formed) << err;
}

void ScratchTest::SetUp() {
  char name[] = "/tmp/zudrel-test-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  dir_ = name;
}

void ScratchTest::TearDown() { std::filesystem::remove_all(dir_); }

RunResult ScratchTest::Zudrel(const std::vector<std::string>& args,
                              const RunOptions& options) const {
  return RunIn(ZUDREL_EXE, dir_, args, options);
}

void ScratchTest::UseLayout(const SectorLayout& layout) const {
  WriteFile(Path("Zudrel.txt"), OptionsText(layout));
}
