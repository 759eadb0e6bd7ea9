// Names that reach something other than a regular file: FIFOs, sockets and
// devices as the options file, as inputs and as outputs.  Nothing is waited
// on, nothing is read without end, no device is replaced or locked; and the
// leftovers of killed runs are cleaned up.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "test_support.h"
#include "trio_model.h"

namespace {

// Long enough for any run here; a run that waits on a FIFO or reads a
// device without end is ended by the alarm and fails its test.
constexpr unsigned kTimeLimit = 20;

enum class Special { Fifo, Socket, RandomDevice, NullDevice };

// Makes `kind` at `path`.  Device nodes need root, as the suite has in CI.
void Make(Special kind, const std::string& path) {
  switch (kind) {
    case Special::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); return;
    case Special::Socket: {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      path.copy(address.sun_path, path.size());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      close(fd);
      return;
    }
    case Special::RandomDevice:
      ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 9)), 0) << "mknod needs root";
      return;
    case Special::NullDevice:
      ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod needs root";
      return;
  }
}

// The file type of what `path` names, links not followed.
mode_t TypeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & S_IFMT;
}

class SpecialFileTest : public ScratchTest {
 protected:
  RunResult Run(const std::vector<std::string>& args, RunOptions options = {}) const {
    options.time_limit = kTimeLimit;
    return Zudrel(args, options);
  }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.insert(entry.path().filename().string());
    return names;
  }
  void MakeTrio(const std::string& rip) {
    trio_ = SplitSectors(Pattern(2352 * 4, 5), {}, 4);
    WriteFile(Path(rip), trio_.rip);
    WriteFile(Path(rip + ".sectordata"), trio_.tails);
    WriteFile(Path(rip + ".sectorhead"), trio_.heads);
  }
  Trio trio_;
};

// The options file, or the file its link leads to, as something else than
// a regular file: like an options file that cannot be read or written, the
// run ends with the failure report, and what the name reaches stays what it
// was.
struct OptionsCase {
  const char* name;
  Special kind;
  bool linked;  // Zudrel.txt is a link to it
};

class SpecialOptionsFileTest : public SpecialFileTest,
                               public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(SpecialOptionsFileTest, EndsAtOnceWithTheFailureReportAndReplacesNothing) {
  const OptionsCase& row = GetParam();
  const std::string target = row.linked ? "target" : "Zudrel.txt";
  Make(row.kind, Path(target));
  if (row.linked) {
    ASSERT_EQ(symlink("target", Path("Zudrel.txt").c_str()), 0);
  }
  WriteFile(Path("img.bin"), Pattern(2352));
  const mode_t type = TypeOf(Path(target));
  const std::set<std::string> before = Entries();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"img.bin", "o.rip"}}) {
    RunResult run = Run(args);
    EXPECT_EQ(run.out, "");
    ExpectFailureReport(run);
    EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
    EXPECT_EQ(TypeOf(Path(target)), type);
    EXPECT_EQ(Entries(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SpecialOptionsFileTest,
                         ::testing::Values(OptionsCase{"Fifo", Special::Fifo, false},
                                           OptionsCase{"Socket", Special::Socket, false},
                                           OptionsCase{"Device", Special::RandomDevice, false},
                                           OptionsCase{"LinkToFifo", Special::Fifo, true},
                                           OptionsCase{"LinkToDevice", Special::RandomDevice,
                                                       true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SpecialFileTest, AnOptionsFileLinkToDevZeroEndsAtOnce) {
  ASSERT_EQ(symlink("/dev/zero", Path("Zudrel.txt").c_str()), 0);
  RunResult run = Run({"x"});
  EXPECT_EQ(run.out, "");
  ExpectFailureReport(run);
  EXPECT_EQ(TypeOf("/dev/zero"), S_IFCHR);
}

// An input that has no end (a FIFO, a socket, a character device) is
// refused with the line of a failed open, and nothing is created.
struct InputCase {
  const char* name;
  const char* special;  // the name that is made special, or a system device
  Special kind;
  std::vector<std::string> args;
  std::string lines;
};

class SpecialInputTest : public SpecialFileTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(SpecialInputTest, IsRefusedAtOnce) {
  const InputCase& row = GetParam();
  UseLayout({});
  MakeTrio("r.rip");
  WriteFile(Path("f.dat"), Pattern(10, 3));
  if (row.special[0] != '/') {
    RemoveFile(Path(row.special));
    Make(row.kind, Path(row.special));
  }
  const std::set<std::string> before = Entries();
  RunResult run = Run(row.args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, row.lines);
  EXPECT_EQ(Entries(), before);
  EXPECT_EQ(ReadFile(Path("r.rip")), trio_.rip);
}

INSTANTIATE_TEST_SUITE_P(Table, SpecialInputTest,
                         ::testing::Values(InputCase{"DecodeFifo",
                                                     "p",
                                                     Special::Fifo,
                                                     {"p", "o.rip"},
                                                     Lines({"Cannot open <p> input file!"})},
                                           InputCase{"DecodeSocket",
                                                     "s",
                                                     Special::Socket,
                                                     {"s", "o.rip"},
                                                     Lines({"Cannot open <s> input file!"})},
                                           InputCase{
                                               "DecodeDevZero",
                                               "/dev/zero",
                                               Special::Fifo,
                                               {"/dev/zero", "o.rip"},
                                               Lines({"Cannot open </dev/zero> input file!"})},
                                           InputCase{"EncodeFifoRip",
                                                     "p",
                                                     Special::Fifo,
                                                     {"p", "o.bin", "*"},
                                                     Lines({"Cannot open <p> input file!"})},
                                           InputCase{"GetFifoRip",
                                                     "p",
                                                     Special::Fifo,
                                                     {"p", "0", "10", "o.dat"},
                                                     Lines({"Cannot open <p> RIP file!"})},
                                           InputCase{"GetDevice",
                                                     "d",
                                                     Special::RandomDevice,
                                                     {"d", "0", "10", "o.dat"},
                                                     Lines({"Cannot open <d> RIP file!"})},
                                           InputCase{"WriteFifoFile",
                                                     "f.dat",
                                                     Special::Fifo,
                                                     {"r.rip", "0", "10", "f.dat", "*"},
                                                     Lines({"Cannot open <f.dat> data file!"})}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SpecialFileTest, AFifoCompanionIsRefusedAtOnce) {
  UseLayout({});
  MakeTrio("r.rip");
  RemoveFile(Path("r.rip.sectordata"));
  Make(Special::Fifo, Path("r.rip.sectordata"));
  RunResult run = Run({"r.rip", "o.bin", "*"});
  EXPECT_EQ(run.out, Lines({"Cannot open <r.rip.sectordata> sector data file!"}));
}

TEST_F(SpecialFileTest, AFifoOutputWithoutReaderFailsAtOnce) {
  UseLayout({});
  MakeTrio("r.rip");
  Make(Special::Fifo, Path("p"));
  RunResult run = Run({"r.rip", "p", "*"});
  EXPECT_EQ(run.out, Lines({"Cannot create <p> output file!"}));
  EXPECT_EQ(TypeOf(Path("p")), S_IFIFO);
}

TEST_F(SpecialFileTest, AFifoOutputWithAReaderGetsTheImage) {
  UseLayout({});
  MakeTrio("r.rip");
  Make(Special::Fifo, Path("p"));
  const std::string image = Pattern(2352 * 4, 5);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    const int fd = open(Path("p").c_str(), O_RDONLY | O_NONBLOCK);
    if (write(ready[1], "r", 1) != 1) _exit(2);
    std::string got;
    char buffer[4096];
    // Until a writer comes, a FIFO reads as ended (or, non-blocking, empty).
    for (int tries = 0; tries < 20000; ++tries) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      if (n == 0 && !got.empty()) break;
      if (n <= 0) usleep(1000);
    }
    _exit(got == image ? 0 : 1);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  RunResult run = Run({"r.rip", "p", "*"});
  EXPECT_NE(run.out.find("\r\nDone!\r\n"), std::string::npos) << run.out;
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

// A lock on a device is seen by every process of the system that opens it:
// a device is written without one, whoever holds a lock on it.
TEST_F(SpecialFileTest, ADeviceOutputIsNotLocked) {
  UseLayout({});
  MakeTrio("r.rip");
  Make(Special::NullDevice, Path("null"));
  const int held = open(Path("null").c_str(), O_WRONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  RunResult run = Run({"r.rip", "null", "*"});
  EXPECT_EQ(run.out, Lines({"Encode from RIP to BIN", "Settings: 24/2048/280", "Done!",
                            "Sectors: 4", "Input  RIP  size: 8192", "Output BIN  size: 0",
                            "Sector data size: 1120", "Sector head size: 96"}));
  close(held);
  EXPECT_EQ(TypeOf(Path("null")), S_IFCHR);
}

// The new file of an options rewrite whose process was killed before the
// rename stays beside the options file; a later run removes it, and only
// it: not a new file of a process that still runs, nor anything else.
TEST_F(SpecialFileTest, LeftoversOfKilledRunsAreRemoved) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
  UseLayout({});
  const std::set<std::string> kept = {
      "Zudrel.txt",
      "Zudrel.txt." + alive + "-0.new",
      "Zudrel.txt." + dead + "-0.new.bak",
      "Zudrel.txt." + dead + ".new",
      "Zudrel.txt.x" + dead + "-0.new",
      "Zudrel.txt." + dead + "-0x.new",
      "Other.txt." + dead + "-0.new",
  };
  for (const std::string& name : kept)
    if (name != "Zudrel.txt") WriteFile(Path(name), "kept");
  WriteFile(Path("Zudrel.txt." + dead + "-0.new"), "");
  WriteFile(Path("Zudrel.txt." + dead + "-12.new"), "half");
  RunResult run = Run({"x"});
  EXPECT_EQ(run.out, Lines({"Not enough parameters!"}));
  EXPECT_EQ(Entries(), kept);
}

TEST_F(SpecialFileTest, ALeftoverBesideALinkedOptionsFileIsRemovedThere) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  ASSERT_TRUE(MakeDirectory(Path("conf")));
  WriteFile(Path("conf/real.txt"), OptionsText({}));
  ASSERT_EQ(symlink("conf/real.txt", Path("Zudrel.txt").c_str()), 0);
  WriteFile(Path("conf/real.txt." + std::to_string(gone) + "-0.new"), "");
  EXPECT_EQ(Run({"x"}).out, Lines({"Not enough parameters!"}));
  EXPECT_FALSE(PathExists(Path("conf/real.txt." + std::to_string(gone) + "-0.new")));
  EXPECT_EQ(ReadFile(Path("conf/real.txt")), OptionsText({}));
}

// Past the file-size limit a write fails with EFBIG, as any failed write:
// the run says so instead of being killed by SIGXFSZ.
TEST_F(SpecialFileTest, ZudrelEdcStopsAtAFileSizeLimit) {
  const std::string bad = Fixture("edc/mixed-bad.bin");
  WriteFile(Path("img.bin"), bad);
  RunOptions limited;
  limited.file_size_limit = 4000;  // before the first repair, in LBA 2
  limited.time_limit = kTimeLimit;
  RunResult run = RunIn(ZUDREL_EDC_EXE, dir_, {"fix", "img.bin"}, limited);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "zudrel-edc: repair stopped: Write error: File too large\n");
  EXPECT_EQ(ReadFile(Path("img.bin")), bad);
}

}  // namespace
