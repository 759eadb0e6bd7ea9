// Failures that once went unnoticed: a refused position, a report that
// could not be written, messages that landed in an image, a refused run that
// emptied a file, a half-written options file, locks that lapsed between
// phases, and inputs that overflowed or blocked.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include "cli/options.h"
#include "io/fault_seam.h"
#include "io/file_stream.h"
#include "io/run_locks.h"
#include "test_support.h"
#include "trio_model.h"

namespace {

// Each test brings about one failure, then checks both what the program says and which bytes are
// left on disk. Code called in this process fails through fault::Arm, while the command-line
// programs run as child processes and get their fault from the environment, or meet a real
// obstacle such as a missing companion, a closed descriptor or a full device. MakeTrio keeps the
// bytes it wrote in trio_, so a test can later prove that a file did not change.
class SilentFailureTest : public ScratchTest {
 protected:
  void TearDown() override {
    // An armed fault belongs to this process and not to one test, so it is dropped before the base
    // class cleans up and before the next test runs.
    fault::Disarm();
    ScratchTest::TearDown();
  }
  void MakeTrio(const std::string& rip, int sectors) {
    // With the 24/2048/280 layout each 2352-byte sector splits into 24 head, 2048 data and 280
    // tail bytes, so 20 sectors make a rip of 40960 bytes, tails of 5600 and heads of 480.
    trio_ = SplitSectors(Pattern(2352 * static_cast<size_t>(sectors), 5), {}, sectors);
    WriteFile(Path(rip), trio_.rip);
    WriteFile(Path(rip + ".sectordata"), trio_.tails);
    WriteFile(Path(rip + ".sectorhead"), trio_.heads);
  }
  // `fault` reads call:number:effect, so "seek:2:fail" lets the first seek through and fails the
  // second. It acts only in the child, which must be one of the fault builds; fault::Arm has no
  // effect there.
  RunResult Faulty(const std::vector<std::string>& args, const std::string& fault,
                   bool edc = false) const {
    RunOptions options;
    options.env = {"ZUDREL_FAULT=" + fault};
    return RunIn(edc ? ZUDREL_EDC_FAULTS_EXE : ZUDREL_FAULTS_EXE, dir_, args, options);
  }
  RunResult Edc(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    return RunIn(ZUDREL_EDC_EXE, dir_, args, options);
  }
  Trio trio_;
};

TEST_F(SilentFailureTest, ARefusedPositionFailsTheStream) {
  WriteFile(Path("f"), "0123456789");
  TFileStreamMy stream(Path("f"), OpenKind::Read);
  fault::Arm(fault::Call::Seek, 1, fault::Effect::Fail);
  EXPECT_THROW(stream.SetPosition(4), EStreamError);
  EXPECT_NO_THROW(stream.SetPosition(-1));  // a negative offset is no request
  // Two positions were asked for but one seek was counted, which shows that -1 returned before
  // reaching the system call.
  EXPECT_EQ(fault::Count(fault::Call::Seek), 1);
}

TEST_F(SilentFailureTest, ARefusedPositionIsAnErrorInGetAndWrite) {
  UseLayout({});
  MakeTrio("r.rip", 20);
  WriteFile(Path("f.dat"), Pattern(5000, 6));
  // 5000 bytes take three sectors of 2048 (6144 bytes), so the companions hold 3 * 280 = 840 tail
  // bytes and 3 * 24 = 72 head bytes.
  WriteFile(Path("f.dat.sectordata"), Pattern(840, 7));
  WriteFile(Path("f.dat.sectorhead"), Pattern(72, 8));
  // The first position either mode sets is the data phase's.
  RunResult get = Faulty({"r.rip", "3", "5000", "o.dat"}, "seek:1:fail");
  EXPECT_EQ(get.out, Lines({"Get from RIP to file", "Settings: 24/2048/280",
                            "Wrong file size! Frames < 2; need: 6144 bytes.", "ERROR!"}));
  EXPECT_EQ(ReadFile(Path("o.dat")), "");
  RunResult write = Faulty({"r.rip", "3", "5000", "f.dat", "*"}, "seek:1:fail");
  EXPECT_EQ(write.out, Lines({"Write from file to RIP", "Settings: 24/2048/280", "ERROR!"}));
  EXPECT_EQ(ReadFile(Path("r.rip")), trio_.rip);
  // The tail phase's position.
  RunResult tail = Faulty({"r.rip", "3", "5000", "f.dat", "*"}, "seek:2:fail");
  // "ERROR!" and its line end are 8 characters. Only the end is compared, because the data phase
  // has already printed its own lines by then.
  EXPECT_EQ(tail.out.substr(tail.out.size() - 8), "ERROR!\r\n");
  EXPECT_EQ(ReadFile(Path("r.rip.sectordata")), trio_.tails);
}

TEST_F(SilentFailureTest, ARefusedPositionStopsZudrelEdc) {
  WriteFile(Path("img.bin"), Fixture("edc/mixed-bad.bin"));
  RunResult fix = Faulty({"fix", "img.bin"}, "seek:1:fail", true);
  EXPECT_EQ(fix.status, 3);
  // rfind with position 0 can match only at the very start, so this tests for a prefix; the rest
  // of the message varies with the system's words.
  EXPECT_EQ(fix.err.rfind("zudrel-edc: repair stopped: Cannot set the position ", 0), 0u)
      << fix.err;
  EXPECT_EQ(ReadFile(Path("img.bin")), Fixture("edc/mixed-bad.bin"));
}

// A repair whose write fails does not say its sectors were repaired.
TEST_F(SilentFailureTest, AFailedRepairWriteIsNotCalledARepair) {
  WriteFile(Path("img.bin"), Fixture("edc/mixed-bad.bin"));
  const RunResult run = Faulty({"fix", "img.bin"}, "write:1:fail", true);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err.rfind("zudrel-edc: repair stopped: Write error: ", 0), 0u) << run.err;
  // The comma matters: ", not repaired" does not contain ", repaired", so the two checks cannot
  // match the same text.
  EXPECT_EQ(run.out.find(", repaired"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(", not repaired: the write failed"), std::string::npos) << run.out;
}

// A read that fails, on whichever core it is made, stops a check and a
// repair with its words, and a repair then writes nothing.
TEST_F(SilentFailureTest, AFailedReadStopsZudrelEdc) {
  for (const char* verb : {"check", "fix"}) {
    // The image is written afresh for each verb, so that "fix" starts from the same bytes whatever
    // "check" did.
    WriteFile(Path("img.bin"), Fixture("edc/mixed-bad.bin"));
    const RunResult run = Faulty({verb, "img.bin"}, "read:1:fail", true);
    EXPECT_EQ(run.status, 3) << verb;
    const std::string said = std::string("zudrel-edc: ") +
                             (verb == std::string("fix") ? "repair" : "check") +
                             " stopped: Read error: ";
    EXPECT_EQ(run.err.rfind(said, 0), 0u) << verb << run.err;
    EXPECT_EQ(ReadFile(Path("img.bin")), Fixture("edc/mixed-bad.bin")) << verb;
  }
}

TEST_F(SilentFailureTest, ZudrelEdcNeverWritesItsMessagesIntoTheImage) {
  // 5000 is not a multiple of 2352 (two sectors are 4704, leaving 296), so the run has an error to
  // report. With stderr closed, the next file opened could be given descriptor 2, and the message
  // would then land in the image.
  WriteFile(Path("odd.bin"), std::string(5000, 'x'));
  RunOptions no_stderr, no_stdout;
  no_stderr.close_stderr = true;
  no_stdout.close_stdout = true;
  EXPECT_EQ(Edc({"fix", "odd.bin"}, no_stderr).status, 2);
  EXPECT_EQ(ReadFile(Path("odd.bin")), std::string(5000, 'x'));

  const std::string good = Fixture("edc/mode1-good.bin");
  WriteFile(Path("good.bin"), good);
  RunResult summary_lost = Edc({"fix", "good.bin"}, no_stdout);
  EXPECT_EQ(summary_lost.status, 3);
  EXPECT_EQ(summary_lost.err.rfind("zudrel-edc: cannot write the report: ", 0), 0u);
  EXPECT_EQ(ReadFile(Path("good.bin")), good);

  // The report of a repair goes nowhere, and the run says so; the ten
  // sectors are repaired whole.
  const std::string bad = Fixture("edc/mixed-bad.bin"), fixed = Fixture("edc/mixed-fixed.bin");
  WriteFile(Path("raw.bin"), bad);
  EXPECT_EQ(Edc({"fix", "raw.bin", "0", "10"}, no_stdout).status, 3);
  // Only the first 10 * 2352 = 23520 bytes come from the repaired fixture. Status 3 here tells of
  // the lost report, not of an unfinished repair.
  EXPECT_EQ(ReadFile(Path("raw.bin")), fixed.substr(0, 10 * 2352) + bad.substr(10 * 2352));
}

TEST_F(SilentFailureTest, ZudrelEdcFailsWhenItsReportIsLost) {
  WriteFile(Path("good.bin"), Fixture("edc/mode1-good.bin"));
  RunOptions full;
  // /dev/full opens normally and fails every write with ENOSPC, so the loss shows only if the
  // program checks its writes.
  full.stdout_path = "/dev/full";
  for (const char* command : {"check", "fix"}) {
    RunResult run = Edc({command, "good.bin"}, full);
    EXPECT_EQ(run.status, 3) << command;
    EXPECT_EQ(run.err, "zudrel-edc: cannot write the report: No space left on device\n");
  }
  EXPECT_EQ(Edc({"--help"}, full).status, 3);
}

TEST_F(SilentFailureTest, ARefusedDecodeKeepsTheFilesItWouldHaveReplaced) {
  UseLayout({});
  WriteFile(Path("img.bin"), Pattern(2352 * 4, 1));
  WriteFile(Path("o.rip"), "old rip");
  WriteFile(Path("o.rip.sectordata"), "old tails");
  // A directory under the head file's name makes that one output impossible to create. The other
  // two can be created, so they would be emptied if outputs were truncated before all of them had
  // been opened.
  ASSERT_EQ(mkdir(Path("o.rip.sectorhead").c_str(), 0755), 0);
  EXPECT_EQ(Zudrel({"img.bin", "o.rip"}).out,
            Lines({"Cannot create <o.rip.sectorhead> sector head file!"}));
  EXPECT_EQ(ReadFile(Path("o.rip")), "old rip");
  EXPECT_EQ(ReadFile(Path("o.rip.sectordata")), "old tails");
}

TEST_F(SilentFailureTest, ARefusedEncodeKeepsTheImageItWouldHaveReplaced) {
  // A user's workflow: split, lose a companion, merge over the original.
  UseLayout({});
  const std::string image = Pattern(2352 * 4, 1);
  WriteFile(Path("disc.bin"), image);
  Zudrel({"disc.bin", "disc.rip"});
  // This also proves that the split above made its companions, as that run's result is not looked
  // at.
  ASSERT_EQ(unlink(Path("disc.rip.sectordata").c_str()), 0);
  EXPECT_EQ(Zudrel({"disc.rip", "disc.bin", "x"}).out,
            Lines({"Cannot open <disc.rip.sectordata> sector data file!"}));
  EXPECT_EQ(ReadFile(Path("disc.bin")), image);
}

TEST_F(SilentFailureTest, ARefusedGetPhaseKeepsTheCutCompanion) {
  UseLayout({});
  MakeTrio("r.rip", 20);
  ASSERT_EQ(unlink(Path("r.rip.sectordata").c_str()), 0);
  WriteFile(Path("o.dat.sectordata"), "old tails");
  RunResult get = Zudrel({"r.rip", "3", "4096", "o.dat"});
  // The comparison starts at the last "Cannot", past the lines of the data phase. Were there no
  // such message, substr would throw and the test would fail.
  EXPECT_EQ(get.out.substr(get.out.rfind("Cannot")),
            "Cannot open <r.rip.sectordata> sector data file!\r\n");
  // The data phase finished before the refusal: 4096 bytes, two whole sectors, from sector 3 at
  // offset 6144.
  EXPECT_EQ(ReadFile(Path("o.dat")), trio_.rip.substr(3 * 2048, 4096));
  EXPECT_EQ(ReadFile(Path("o.dat.sectordata")), "old tails");
}

TEST_F(SilentFailureTest, AnOptionsFileThatCannotBeWrittenLeavesNothingBehind) {
  RunOptions limited;
  // A limit above zero lets a write begin and stop partway, which is the case that could leave
  // half a file.
  limited.file_size_limit = 50;  // less than the 99 bytes
  ExpectFailureReport(Zudrel({}, limited));
  EXPECT_FALSE(PathExists(Path("Zudrel.txt")));
  // An unreadable file stays as it was rather than half rewritten.
  WriteFile(Path("Zudrel.txt"), "caption\r\nword\r\n");
  ExpectFailureReport(Zudrel({}, limited));
  EXPECT_EQ(ReadFile(Path("Zudrel.txt")), "caption\r\nword\r\n");
  // Listing the whole directory also catches a temporary file left behind under another name.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Zudrel.txt"});
}

TEST_F(SilentFailureTest, AnOptionsFileLinkIsFollowedAndKept) {
  ASSERT_EQ(mkdir(Path("conf").c_str(), 0755), 0);
  // The link's target does not exist yet, so the first run has to create it through the link.
  ASSERT_EQ(symlink("conf/real.txt", Path("Zudrel.txt").c_str()), 0);
  EXPECT_EQ(Zudrel({"x"}).out, Lines({"Options file created.", "Not enough parameters!"}));
  EXPECT_EQ(ReadFile(Path("conf/real.txt")), OptionsText({}));
  WriteFile(Path("conf/real.txt"), "caption\r\nword\r\n");
  EXPECT_EQ(Zudrel({"x"}).out, Lines({"Options file created.", "Not enough parameters!"}));
  EXPECT_EQ(ReadFile(Path("conf/real.txt")), OptionsText({}));
  struct stat info;
  // lstat looks at the link itself, where stat would follow it. Renaming a new file over the link
  // would pass the content checks above only by leaving conf/real.txt stale, and would fail here.
  ASSERT_EQ(lstat(Path("Zudrel.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));

  ASSERT_EQ(unlink(Path("Zudrel.txt").c_str()), 0);
  // The target's directory is missing, so following the link cannot create the file and the run
  // must report a failure.
  ASSERT_EQ(symlink("missing/real.txt", Path("Zudrel.txt").c_str()), 0);
  ExpectFailureReport(Zudrel({"x"}));
}

TEST_F(SilentFailureTest, AReadFaultInTheOptionsFileKeepsItsValues) {
  // These values differ from the 24/2048/280 settings seen above, so a file rewritten with those
  // would not compare equal.
  const std::string text = OptionsText({16, 2336, 0});
  WriteFile(Path("Zudrel.txt"), text);
  SectorLayout layout;
  fault::Arm(fault::Call::Read, 1, fault::Effect::Fail);
  EXPECT_THROW(LoadOptions(&layout, Console{}, Path("Zudrel.txt")), EInOutError);
  EXPECT_EQ(ReadFile(Path("Zudrel.txt")), text);
}

// Whether another process can take an exclusive lock on `path` now.
bool OtherProcessCanLock(const std::string& path) {
  // The child opens the file itself, so its flock request competes with the locks held by this
  // process. If granted, the lock goes when the child exits, and asking leaves nothing locked.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDONLY);
    // _exit skips the exit handlers and stream buffers copied from the test process. A failed open
    // counts as "cannot lock".
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SilentFailureTest, LocksLastTheRunNotTheStream) {
  WriteFile(Path("rip"), "bytes");
  WriteFile(Path("other"), "bytes");
  {
    // The streams are not handed this object; its being alive is what makes their locks outlast
    // them. Declared first in the block, it is destroyed last, after `writer`.
    RunLocks run;
    { TFileStreamMy phase(Path("rip"), OpenKind::ReadWrite); }
    EXPECT_FALSE(OtherProcessCanLock(Path("rip")));             // between two phases
    { TFileStreamMy again(Path("rip"), OpenKind::ReadWrite); }  // the run itself may reopen it
    { TFileStreamMy reader(Path("other"), OpenKind::Read); }
    // The earlier reader's lock is still kept by the run, and it must not stand in the way of the
    // same run opening the file for writing.
    TFileStreamMy writer(Path("other"), OpenKind::ReadWrite);  // from reading to writing
    EXPECT_FALSE(OtherProcessCanLock(Path("other")));
  }
  EXPECT_TRUE(OtherProcessCanLock(Path("rip")));
  { TFileStreamMy alone(Path("rip"), OpenKind::ReadWrite); }
  EXPECT_TRUE(OtherProcessCanLock(Path("rip")));  // without a run, a stream's lock ends with it
}

TEST_F(SilentFailureTest, ZudrelEdcRefusesAFifoWithoutWaiting) {
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  for (const char* command : {"check", "fix"}) {
    RunResult run = Edc({command, "pipe"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zudrel-edc: cannot open image: pipe is not a regular file\n");
  }
}

}  // namespace
