#include "ls/ls_tool.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/console_bytes.h"
#include "io/file_stream.h"
#include "ls/cut_request.h"
#include "ls/file_paths.h"
#include "ls/iso_tree.h"
#include "sector/edc_ecc.h"

namespace {

constexpr const char* kVersion = "zudrel-ls 1.0.0\n";
constexpr const char* kUsage =
    "Usage: zudrel-ls RIP [--versions] [--joliet]\n"
    "       zudrel-ls RIP --find PATH [--joliet]\n"
    "       zudrel-ls RIP --commands [--versions] [--joliet]\n"
    "\n"
    "Lists the files of the ISO 9660 file system in RIP, an image of 2048-byte\n"
    "sectors (the user data that zudrel splits from a raw image): one line per\n"
    "file with its first sector (LBA), its size in bytes, its form and its\n"
    "path.  The form is data, form1 or form2 (CD-ROM XA Mode 2 Form 1 or\n"
    "Form 2) or audio; each extent of a file recorded in several is listed\n"
    "with its place, as in data:1/2.\n"
    "\n"
    "  --find PATH  prints \"LBA SIZE\" of the file PATH (letter case and the\n"
    "               version are optional), ready for zudrel's Get and Write;\n"
    "               for a form2 file, SIZE is for the 24/2324/4 layout\n"
    "  --commands   prints for every file the zudrel command that cuts it\n"
    "  --versions   shows the version suffix (;1) of the names\n"
    "  --joliet     reads the Joliet names instead of the ISO 9660 ones\n"
    "\n"
    "Exit status: 0 done; 1 --find found no such file; 2 bad input (not an\n"
    "ISO 9660 image, a damaged directory, a file one Get cannot cut); 3 a\n"
    "read or output failure.\n";

constexpr int kNotFound = 1;
constexpr int kBadInput = 2;
constexpr int kRunFailed = 3;
constexpr size_t kOutputBatch = size_t{64} * 1024;

enum class Task { List, Find, Commands };

// What the command line asks for.
struct LsCommand {
  std::string rip;
  Task task = Task::List;
  std::string query;  // --find
  bool versions = false;
  NameSet names = NameSet::Iso9660;
};

// Where the tool's text goes, standard output in batches.  Output that
// cannot be written is a failed run: a script would read half a listing.
class Output {
 public:
  Output(int out, int err) : out_(out), err_(err) {}
  void Add(const std::string& text) { pending_ += text; }
  bool FlushIfFull() { return pending_.size() < kOutputBatch || Flush(); }
  bool Flush() {
    const bool written = WriteAllBytes(out_, pending_);
    pending_.clear();
    return written;
  }
  void Note(const std::string& message) const { WriteAllBytes(err_, "zudrel-ls: " + message + "\n"); }
  int Fail(int status, const std::string& message) const {
    Note(message);
    return status;
  }
  int ReportLost() const {
    return Fail(kRunFailed, std::string("cannot write the output: ") + std::strerror(errno));
  }

 private:
  int out_, err_;
  std::string pending_;
};

// Reads "RIP [--find PATH | --commands] [--versions] [--joliet]" in any
// order; false with *error otherwise.
bool ParseCommand(const std::vector<std::string>& args, LsCommand* command, std::string* error) {
  bool have_rip = false, have_task = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--find" || arg == "--commands") {
      if (have_task) {
        *error = "give --find or --commands once";
        return false;
      }
      have_task = true;
      command->task = arg == "--find" ? Task::Find : Task::Commands;
      if (command->task == Task::Find) {
        if (i + 1 == args.size()) {
          *error = "--find needs the PATH of a file";
          return false;
        }
        command->query = args[++i];
      }
    } else if (arg == "--versions") {
      command->versions = true;
    } else if (arg == "--joliet") {
      command->names = NameSet::Joliet;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      *error = "unknown option " + arg + " (see --help)";
      return false;
    } else if (have_rip) {
      *error = "one RIP only (see --help)";
      return false;
    } else {
      command->rip = arg;
      have_rip = true;
    }
  }
  if (!have_rip) *error = "usage: zudrel-ls RIP [--find PATH | --commands] (see --help)";
  return have_rip;
}

// The RIP as blocks for the ISO reader; a remainder short of a block is
// not part of any sector.
class RipBlocks : public BlockSource {
 public:
  explicit RipBlocks(TFileStreamMy& rip) : rip_(rip), blocks_(rip.Size() / kIsoBlockSize) {}
  int64_t BlockCount() const override { return blocks_; }
  void ReadBlock(int64_t lba, uint8_t* block) override {
    rip_.SetPosition(lba * kIsoBlockSize);
    rip_.ReadExact(block, kIsoBlockSize);
  }

 private:
  TFileStreamMy& rip_;
  const int64_t blocks_;
};

// A raw image of 2352-byte sectors begins with a data sector (sync
// pattern first); such a file is split with zudrel before it is listed.
bool StartsLikeRawImage(TFileStreamMy& rip) {
  uint8_t sector[kRawSectorSize];
  if (rip.Size() < static_cast<int64_t>(sizeof sector)) return false;
  rip.SetPosition(0);
  rip.ReadExact(sector, sizeof sector);
  return ClassifySector(sector) != SectorKind::NoSync;
}

const char* FormName(FileForm form) {
  switch (form) {
    case FileForm::Data: return "data";
    case FileForm::Form1: return "form1";
    case FileForm::Form2: return "form2";
    case FileForm::Audio: return "audio";
  }
  return "";
}

// "     23       5000 data  /DATA/FONT.BIN"
std::string ListingLine(const IsoFile& file, bool versions) {
  std::string form = FormName(file.form);
  if (file.extents > 1) {
    form += ':';
    form += std::to_string(file.extent);
    form += '/';
    form += std::to_string(file.extents);
  }
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%8lld %10lld %-5s ", static_cast<long long>(file.lba),
                static_cast<long long>(file.size), form.c_str());
  return numbers + ShownPath(file.path, versions) + "\n";
}

// A cut file's name that no earlier command of the run used: a second
// file of the same name (two versions, or an underscore in a name) gets
// "_2", "_3" and so on.
std::string UnusedName(const std::string& name, std::set<std::string>* used) {
  std::string unused = name;
  for (int n = 2; !used->insert(unused).second; ++n) unused = name + "_" + std::to_string(n);
  return unused;
}

// The zudrel command that cuts one file, or a comment saying why there is
// none: a form2 file's command needs a RIP of the 24/2324/4 layout.
std::string CommandLine(const LsCommand& command, const std::vector<IsoFile>& extents,
                        std::set<std::string>* used) {
  const std::string shown = ShownPath(extents.front().path, command.versions);
  const CutRequest cut = CutRequestFor(extents);
  if (!cut.refusal.empty()) return "# " + shown + ": " + cut.refusal + "\n";
  const std::string line = "zudrel " + ShellWord(command.rip) + " " + std::to_string(cut.lba) + " " +
                           std::to_string(cut.size) + " " +
                           ShellWord(UnusedName(CutFileName(shown), used)) + "\n";
  return cut.form2 ? "# form2, for a RIP made with the 24/2324/4 layout: " + line : line;
}

// Lists, or prints the commands, file by file as the tree is read.
int PrintFiles(const LsCommand& command, BlockSource& blocks, Output& output) {
  bool lost = false;
  std::set<std::string> used;
  ListIsoFiles(blocks, command.names, [&](const std::vector<IsoFile>& extents) {
    if (command.task == Task::Commands) {
      output.Add(CommandLine(command, extents, &used));
    } else {
      for (const IsoFile& extent : extents) output.Add(ListingLine(extent, command.versions));
    }
    lost = !output.FlushIfFull();
    return !lost;
  });
  if (lost || !output.Flush()) return output.ReportLost();
  return 0;
}

// Prints "LBA SIZE" of the one file the query names.  A query that names
// several files (case or version apart) must match one of them exactly.
int FindFile(const LsCommand& command, BlockSource& blocks, Output& output) {
  std::vector<std::vector<IsoFile>> matches;
  ListIsoFiles(blocks, command.names, [&](const std::vector<IsoFile>& extents) {
    if (PathMatches(command.query, extents.front().path)) matches.push_back(extents);
    return true;
  });
  if (matches.empty()) return output.Fail(kNotFound, command.query + ": no such file in the image");
  if (matches.size() > 1) {
    const std::string exact = command.query.empty() || command.query[0] != '/'
                                  ? "/" + command.query
                                  : command.query;
    std::vector<std::vector<IsoFile>> exact_matches;
    for (const auto& match : matches)
      if (match.front().path == exact || ShownPath(match.front().path, false) == exact)
        exact_matches.push_back(match);
    if (exact_matches.size() != 1) {
      std::string names;
      for (size_t i = 0; i < matches.size() && i < 4; ++i)
        names += (i ? ", " : "") + matches[i].front().path;
      if (matches.size() > 4) names += ", ...";
      return output.Fail(kBadInput, command.query + " names " + std::to_string(matches.size()) +
                                        " files (" + names + "): give the exact name");
    }
    matches = exact_matches;
  }
  const std::vector<IsoFile>& found = matches.front();
  const std::string shown = ShownPath(found.front().path, command.versions);
  const CutRequest cut = CutRequestFor(found);
  if (!cut.refusal.empty()) return output.Fail(kBadInput, shown + ": " + cut.refusal);
  output.Add(std::to_string(cut.lba) + " " + std::to_string(cut.size) + "\n");
  if (!output.Flush()) return output.ReportLost();
  if (cut.form2)
    output.Note(shown + " has Mode 2 Form 2 sectors: the size is for a RIP made with the " +
                "24/2324/4 layout");
  return 0;
}

}  // namespace

int RunLsTool(const std::vector<std::string>& args, int out, int err) {
  Output output(out, err);
  if (args.empty()) {
    WriteAllBytes(err, kUsage);
    return kBadInput;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "--version") {
    output.Add(args[0] == "--version" ? kVersion : kUsage);
    return output.Flush() ? 0 : output.ReportLost();
  }
  LsCommand command;
  std::string error;
  if (!ParseCommand(args, &command, &error)) return output.Fail(kBadInput, error);

  OpenRules rules;
  rules.regular_only = true;
  std::unique_ptr<TFileStreamMy> rip;
  try {
    rip = std::make_unique<TFileStreamMy>(command.rip, OpenKind::Read, rules);
  } catch (const EStreamError& failure) {
    return output.Fail(kBadInput, std::string("cannot open the RIP: ") + failure.what());
  }
  try {
    RipBlocks blocks(*rip);
    const int status = command.task == Task::Find ? FindFile(command, blocks, output)
                                                  : PrintFiles(command, blocks, output);
    rip->Release();
    return status;
  } catch (const EIsoError& bad) {
    std::string message = command.rip + ": " + bad.what();
    try {
      if (std::strncmp(bad.what(), "not an ISO", 10) == 0 && StartsLikeRawImage(*rip))
        message += "; it looks like a raw image of 2352-byte sectors: split it with zudrel first";
    } catch (const EStreamError&) {
    }
    if (!output.Flush()) return output.ReportLost();
    return output.Fail(kBadInput, message);
  } catch (const EStreamError& failure) {
    if (!output.Flush()) return output.ReportLost();
    return output.Fail(kRunFailed, "cannot read the RIP: " + std::string(failure.what()));
  }
}
