// The fault sweep: each typical run is repeated with one I/O call made to
// fail, or to move only part of its bytes, for every call of every kind that
// the clean run makes.  Whatever fails, no input changes, every destination
// holds at each offset its old byte or the clean run's byte, no stray file
// is left, a failure never reports success, and a partial transfer changes
// nothing at all.
#include <filesystem>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "iso_image.h"
#include "test_support.h"
#include "trio_model.h"

namespace {

using Files = std::map<std::string, std::string>;  // name -> bytes

// One typical run and the files it starts from.
struct SweepRun {
  const char* name;
  // zudrel-edc or zudrel-ls rather than zudrel: a program that answers with
  // its exit status, 2 or more when it stopped.
  const char* tool;
  bool success_is_status;  // success is exit 0, not "Done!"
  std::vector<std::string> args;
  std::function<Files()> files;   // the directory before the run
  std::set<std::string> written;  // the files the run may change
};

constexpr int kSectors = 1000;  // more than one batch of 2352-byte sectors (2 MiB)

Trio TheTrio() {
  static const Trio trio = SplitSectors(Pattern(2352 * kSectors, 1), {}, kSectors);
  return trio;
}

Files WithOptions(Files files) {
  files["Zudrel.txt"] = OptionsText({});
  return files;
}

// zudrel-edc's image: the repaired reference image many times over, then
// the stale one, whose nine stale sectors lie on both sides of a batch end.
std::string EdcImage() {
  std::string image;
  const std::string fixed = Fixture("edc/mixed-fixed.bin");
  while (image.size() < 2352 * (kSectors - 36)) image += fixed;
  return image + Fixture("edc/mixed-bad.bin");
}

// zudrel-ls's image: a root with a few files and a directory whose
// records take several sectors.
std::string LsImage() {
  iso::Image image(40);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i)
    many.push_back(iso::Record(30 + i % 10, 100, 0, "FILE" + std::to_string(1000 + i) + ".TXT;1"));
  const uint32_t size = image.Directory(21, 20, many);
  image.Directory(
      20, 20,
      {iso::Record(30, 5000, 0, "A.BIN;1"), iso::Record(21, size, iso::kDirectory, "MANY"),
       iso::Record(33, 2048, 0, "Z.BIN;1")});
  image.bytes().resize(40 * 2048);
  return image.bytes();
}

std::vector<SweepRun> Runs() {
  const std::string image = Pattern(2352 * kSectors + 1000, 1);
  auto rip_trio = [] {
    const Trio trio = TheTrio();
    return Files{
        {"r.rip", trio.rip}, {"r.rip.sectordata", trio.tails}, {"r.rip.sectorhead", trio.heads}};
  };
  return {
      {"Decode",
       nullptr,
       false,
       {"img.bin", "o.rip"},
       [=] {
         return WithOptions({{"img.bin", image},
                             {"o.rip", Pattern(5000, 7)},
                             {"o.rip.sectorhead", Pattern(300, 8)}});
       },
       {"o.rip", "o.rip.sectordata", "o.rip.sectorhead"}},
      {"Encode",
       nullptr,
       false,
       {"r.rip", "o.bin", "*"},
       [=] {
         Files files = WithOptions(rip_trio());
         files["o.bin"] = Pattern(3000, 9);
         return files;
       },
       {"o.bin"}},
      {"Get",
       nullptr,
       false,
       {"r.rip", "3", "200000", "o.dat"},
       [=] {
         Files files = WithOptions(rip_trio());
         files["o.dat"] = Pattern(70000, 10);
         files["o.dat.sectordata"] = Pattern(100, 11);
         return files;
       },
       {"o.dat", "o.dat.sectordata", "o.dat.sectorhead"}},
      {"Write",
       nullptr,
       false,
       {"r.rip", "3", "200000", "f.dat", "*"},
       [=] {
         Files files = WithOptions(rip_trio());
         files["f.dat"] = Pattern(200000, 12);
         files["f.dat.sectordata"] = Pattern(98 * 280, 13);
         files["f.dat.sectorhead"] = Pattern(98 * 24, 14);
         return files;
       },
       {"r.rip", "r.rip.sectordata", "r.rip.sectorhead"}},
      {"OptionsFile", nullptr, true, {}, [] { return Files{}; }, {"Zudrel.txt"}},
      {"EdcCheck",
       ZUDREL_EDC_FAULTS_EXE,
       true,
       {"check", "img.bin"},
       [] {
         return Files{{"img.bin", EdcImage()}};
       },
       {}},
      {"EdcFix",
       ZUDREL_EDC_FAULTS_EXE,
       true,
       {"fix", "img.bin"},
       [] {
         return Files{{"img.bin", EdcImage()}};
       },
       {"img.bin"}},
      {"LsCommands",
       ZUDREL_LS_FAULTS_EXE,
       true,
       {"disc.rip", "--commands"},
       [] {
         return Files{{"disc.rip", LsImage()}};
       },
       {}},
  };
}

class FaultSweepTest : public ScratchTest, public ::testing::WithParamInterface<SweepRun> {
 protected:
  void Lay(const Files& files) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    for (const auto& [name, bytes] : files) WriteFile(Path(name), bytes);
  }
  Files Read() const {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
  }
  RunResult Run(const std::vector<std::string>& env) const {
    RunOptions options;
    options.env = env;
    return RunIn(GetParam().tool ? GetParam().tool : ZUDREL_FAULTS_EXE, dir_, GetParam().args,
                 options);
  }
  // The calls of each kind that a clean run makes.
  std::map<std::string, int64_t> CountCalls() {
    const std::string counts = dir_ + ".counts";
    Run({"ZUDREL_FAULT_COUNTS=" + counts});
    std::map<std::string, int64_t> calls;
    {
      std::ifstream in(counts);
      std::string kind;
      int64_t n;
      while (in >> kind >> n) calls[kind] = n;
    }
    RemoveFile(counts);
    return calls;
  }
};

// A destination after a failed run: at every offset its old byte or the
// clean run's byte.
bool OldOrClean(const std::string& after, const std::string* old, const std::string* clean) {
  for (size_t i = 0; i < after.size(); ++i) {
    const bool is_old = old && i < old->size() && (*old)[i] == after[i];
    const bool is_clean = clean && i < clean->size() && (*clean)[i] == after[i];
    if (!is_old && !is_clean) return false;
  }
  return true;
}

const std::string* Find(const Files& files, const std::string& name) {
  auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second;
}

// Standard error without the warnings before the failure report (a split
// warns of an input that is not whole sectors).
std::string WithoutWarnings(std::string err) {
  while (err.rfind("Warning: ", 0) == 0) {
    const size_t end = err.find("\r\n");
    err.erase(0, end == std::string::npos ? err.size() : end + 2);
  }
  return err;
}

// What is wrong with the files and lines of a run with one fault injected;
// empty when nothing is.
std::string Faults(const SweepRun& run, bool partial, const Files& before, const RunResult& clean,
                   const Files& clean_files, const RunResult& result, const Files& after) {
  std::ostringstream wrong;
  if (result.status >= 128) wrong << "ended by signal " << result.status - 128 << "; ";
  if (result.err.find("Sanitizer") != std::string::npos ||
      result.err.find("runtime error") != std::string::npos)
    wrong << "sanitizer report: " << result.err << "; ";
  for (const auto& [name, bytes] : after) {
    const std::string* old = Find(before, name);
    const std::string* made = Find(clean_files, name);
    if (!old && !made)
      wrong << "stray file " << name << "; ";
    else if (!run.written.count(name) && old && *old != bytes)
      wrong << name << " changed; ";
    else if (run.written.count(name) && partial && !(made && *made == bytes))
      wrong << name << " differs from the clean run; ";
    else if (run.written.count(name) && !OldOrClean(bytes, old, made))
      wrong << name << " holds bytes of neither the old file nor the clean run; ";
  }
  for (const auto& [name, bytes] : before)
    if (!after.count(name)) wrong << name << " is gone; ";
  if (partial) {
    if (result.out != clean.out || result.status != clean.status)
      wrong << "lines or status differ from the clean run: " << result.status << " " << result.out
            << result.err << "; ";
    for (const auto& [name, bytes] : clean_files)
      if (!after.count(name)) wrong << name << " missing; ";
  } else if (run.tool) {
    // 0 and 1 are the answers of a complete run; a stopped one says 2 or 3.
    if (result.status < 2) wrong << "exit status " << result.status << " after a failed call; ";
  } else if (run.success_is_status) {
    if (result.status != 1 || WithoutWarnings(result.err).rfind("Exception ", 0) != 0)
      wrong << "status " << result.status << " without the failure report; ";
  } else if (result.status == 0) {
    // A run may end with the failure report (status 1) after "Done!", when
    // the console itself fails; it may never end normally after a fault
    // and say that it did the job.
    if (result.out.find("Done!") != std::string::npos) wrong << "Done! after a failed call; ";
    if (result.out.find("Options file created.") != std::string::npos)
      wrong << "options rewritten after a failed call; ";
  } else if (result.status != 1 || WithoutWarnings(result.err).rfind("Exception ", 0) != 0) {
    wrong << "status " << result.status << " without the failure report; ";
  }
  return wrong.str();
}

// Which of `calls` calls to fail: all of them, or where a run makes very
// many (one request per part where a platform has no gather), the first
// and last 20 and a spread between.
std::vector<int64_t> CallsToFail(int64_t calls) {
  std::vector<int64_t> chosen;
  const int64_t step = calls <= 60 ? 1 : (calls + 19) / 20;
  for (int64_t nth = 1; nth <= calls; ++nth)
    if (calls <= 60 || nth <= 20 || nth > calls - 20 || nth % step == 0) chosen.push_back(nth);
  return chosen;
}

TEST_P(FaultSweepTest, EveryFailedCallIsReportedAndLosesNothing) {
  const SweepRun& run = GetParam();
  const Files before = run.files();
  Lay(before);
  const RunResult clean = Run({});
  ExpectNormalEnd(clean);
  if (run.success_is_status)
    ASSERT_LE(clean.status, 1) << clean.out << clean.err;
  else
    ASSERT_NE(clean.out.find("Done!"), std::string::npos) << clean.out << clean.err;
  const Files clean_files = Read();

  Lay(before);
  int cases = 0, bad = 0;
  for (const auto& [kind, calls] : CountCalls()) {
    for (int64_t nth : CallsToFail(calls)) {
      if (bad >= 5) break;
      for (const char* effect : {"fail", "partial"}) {
        const bool partial = std::string(effect) == "partial";
        if (partial && kind != "read" && kind != "write") continue;
        const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
        Lay(before);
        const RunResult result = Run({"ZUDREL_FAULT=" + fault});
        const std::string wrong = Faults(run, partial, before, clean, clean_files, result, Read());
        ++cases;
        if (wrong.empty()) continue;
        ++bad;
        ADD_FAILURE() << fault << ": " << wrong << "\nlines:\n" << result.out;
      }
    }
  }
  EXPECT_GT(cases, 10);
}

INSTANTIATE_TEST_SUITE_P(TypicalRuns, FaultSweepTest, ::testing::ValuesIn(Runs()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
