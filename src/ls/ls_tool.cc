#include "ls/ls_tool.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/console_bytes.h"
#include "io/file_stream.h"
#include "io/tool_output.h"
#include "ls/cut_request.h"
#include "ls/file_paths.h"
#include "ls/file_search.h"
#include "ls/iso_tree.h"
#include "ls/listing.h"
#include "sector/edc_ecc.h"

#ifdef _WIN32
#define ZUDREL_LS_SHELL "cmd"
#else
#define ZUDREL_LS_SHELL "sh"
#endif

namespace {

constexpr const char* kVersion = "zudrel-ls 1.0.0\n";
constexpr const char* kUsage =
    "Usage: zudrel-ls RIP [--versions] [--iso | --joliet] [--dirs]\n"
    "       zudrel-ls RIP --find PATH [--iso | --joliet]\n"
    "       zudrel-ls RIP --commands [--shell=sh|cmd] [--versions] [--iso | --joliet]\n"
    "\n"
    "Lists the files of the ISO 9660 file system in RIP, an image of 2048-byte\n"
    "sectors (the user data that zudrel splits from a raw image): one line per\n"
    "file with its first sector (LBA), its size in bytes, its form and its\n"
    "path.  The form is data, form1 or form2 (CD-ROM XA Mode 2 Form 1 or\n"
    "Form 2), audio, or link (a Rock Ridge symbolic link, shown with its\n"
    "target); each extent of a file recorded in several is listed with its\n"
    "place, as in data:1/2.  Where the image has Rock Ridge names, they are\n"
    "shown.\n"
    "\n"
    "  --find PATH  prints \"LBA SIZE\" of the file PATH (a Rock Ridge or ISO\n"
    "               9660 name; letter case and the version are optional),\n"
    "               ready for zudrel's Get and Write; for a form2 file, SIZE\n"
    "               is for the 24/2324/4 layout\n"
    "  --commands   prints for every file the zudrel command that cuts it,\n"
    "               under a name made of letters, digits, . _ and - only\n"
    "  --shell=sh|cmd  the shell the commands are for (default: " ZUDREL_LS_SHELL
    ")\n"
    "  --versions   shows the version suffix (;1) of the names\n"
    "  --iso        the ISO 9660 names, not the Rock Ridge ones\n"
    "  --joliet     reads the Joliet names instead\n"
    "  --dirs       lists the directories too (form dir)\n"
    "\n"
    "Exit status: 0 done (also when the reader of the output went away); 1\n"
    "--find found no such file; 2 bad input (not an ISO 9660 image, a damaged\n"
    "directory, a path longer than 4096 bytes, a tree deeper than 255 levels,\n"
    "a directory over 32 MiB, a file one Get cannot cut); 3 a read or output\n"
    "failure.\n";

constexpr int kNotFound = kExitNotFound;
constexpr int kBadInput = kExitBadInput;
constexpr int kRunFailed = kExitFailed;
constexpr size_t kOutputBatch = size_t{64} * 1024;

enum class Task { List, Find, Commands };

// The shell that --commands writes for.
enum class Shell { Sh, Cmd };

// What the command line asks for.
struct LsCommand {
  std::string rip;
  Task task = Task::List;
  std::string query;  // --find
  bool versions = false;
  ListOptions list;
#ifdef _WIN32
  Shell shell = Shell::Cmd;
#else
  Shell shell = Shell::Sh;
#endif
};

// Where the tool's text goes, standard output in batches.  Output that
// cannot be written is a failed run: a script would read half a listing.
class Output {
 public:
  Output(int out, int err) : tool_("zudrel-ls", out, err) {}
  void Add(const std::string& text) { pending_ += text; }
  bool FlushIfFull() { return pending_.size() < kOutputBatch || Flush(); }
  bool Flush() {
    const bool written = tool_.Report(pending_);
    pending_.clear();
    return written;
  }
  void Note(const std::string& message) const { tool_.Note(message); }
  int Fail(int status, const std::string& message) const { return tool_.Fail(status, message); }
  // A reader that went away (`zudrel-ls RIP | head`) has what it wanted:
  // the listing ends quietly, as ls and find end.
  int ReportLost() const { return tool_.ReportLost(true); }

 private:
  ToolOutput tool_;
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
    } else if (arg == "--joliet" || arg == "--iso") {
      const NameSet names = arg == "--joliet" ? NameSet::Joliet : NameSet::Iso9660;
      if (command->list.names != NameSet::Automatic && command->list.names != names) {
        *error = "give --iso or --joliet, not both";
        return false;
      }
      command->list.names = names;
    } else if (arg == "--dirs") {
      command->list.directories = true;
    } else if (arg == "--shell=sh" || arg == "--shell=cmd") {
      command->shell = arg == "--shell=sh" ? Shell::Sh : Shell::Cmd;
    } else if (arg.compare(0, 8, "--shell=") == 0) {
      *error = "unknown shell " + arg.substr(8) + " (sh or cmd)";
      return false;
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

// The RIP's name as one word of the shell's command line.  For cmd it goes
// in double quotes, inside which cmd still expands %NAME% (and !NAME! with
// delayed expansion) and a quote ends the word: a name with those is
// refused rather than passed on.
bool RipWord(const LsCommand& command, std::string* word, std::string* error) {
  if (command.shell == Shell::Sh) {
    *word = ShellWord(command.rip);
    return true;
  }
  for (char c : command.rip) {
    if (c == '"' || c == '%' || c == '!' || static_cast<unsigned char>(c) < 0x20) {
      *error = "the RIP's name " + Abridged(command.rip) +
               " cannot be written for cmd (it holds a quote, %, ! or a control character)";
      return false;
    }
  }
  *word = "\"" + command.rip + "\"";
  return true;
}

// A comment line of the shell.  cmd expands % and treats a caret at the end
// as a line continuation even after rem, so its comments keep to plain
// characters.
std::string CommentLine(const LsCommand& command, const std::string& text) {
  if (command.shell == Shell::Sh) return "# " + text + "\n";
  std::string plain = text;
  for (char& c : plain)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(" ./:,;()_-", c) == nullptr)
      c = '_';
  return "rem " + plain + "\r\n";
}

// The zudrel command that cuts one file, or a comment saying why there is
// none: a form2 file's command needs a RIP of the 24/2324/4 layout.  A link
// or a directory has no bytes to cut.
std::string CommandLine(const LsCommand& command, const std::string& rip_word,
                        const std::vector<IsoFile>& extents, CutNames* names) {
  const std::string shown = ShownPath(extents.front().path, command.versions);
  if (extents.front().form == FileForm::Link)
    return CommentLine(command, shown + ": a symbolic link, nothing to cut");
  if (extents.front().form == FileForm::Device)
    return CommentLine(command, shown + ": a device, nothing to cut");
  if (extents.front().form == FileForm::Directory) return "";
  const CutRequest cut = CutRequestFor(extents);
  if (!cut.refusal.empty()) return CommentLine(command, shown + ": " + cut.refusal);
  const std::string line = "zudrel " + rip_word + " " + std::to_string(cut.lba) + " " +
                           std::to_string(cut.size) + " " + names->Claim(shown);
  const std::string end = command.shell == Shell::Sh ? "\n" : "\r\n";
  if (!cut.form2) return line + end;
  // The line itself is safe for either shell: a plain name and a quoted RIP.
  return std::string(command.shell == Shell::Sh ? "# " : "rem ") +
         "form2, for a RIP made with the 24/2324/4 layout: " + line + end;
}

// Lists, or prints the commands, file by file as the tree is read.
int PrintFiles(const LsCommand& command, BlockSource& blocks, Output& output) {
  bool lost = false;
  CutNames names;
  std::string rip_word, error;
  if (command.task == Task::Commands && !RipWord(command, &rip_word, &error))
    return output.Fail(kBadInput, error);
  ListIsoFiles(blocks, command.list, [&](const std::vector<IsoFile>& extents) {
    if (command.task == Task::Commands) {
      output.Add(CommandLine(command, rip_word, extents, &names));
    } else {
      for (const IsoFile& extent : extents) output.Add(ListingLine(extent, command.versions));
    }
    lost = !output.FlushIfFull();
    return !lost;
  });
  if (lost || !output.Flush()) return output.ReportLost();
  return 0;
}

// Prints "LBA SIZE" of the one file the query names.
int FindFile(const LsCommand& command, BlockSource& blocks, Output& output) {
  const FoundFile found = FindIsoFile(blocks, command.list, command.query);
  if (found.outcome == FindOutcome::NotFound) return output.Fail(kNotFound, found.message);
  if (found.outcome == FindOutcome::Ambiguous) return output.Fail(kBadInput, found.message);
  const std::vector<IsoFile>& first = found.extents;
  const std::string shown = ShownPath(first.front().path, command.versions);
  if (first.front().form == FileForm::Link)
    return output.Fail(kBadInput, Abridged(shown) + " is a symbolic link (to " +
                                      Abridged(first.front().link_target) + "): find its target");
  if (first.front().form == FileForm::Device)
    return output.Fail(kBadInput, Abridged(shown) + " is a device: it has no bytes on the disc");
  const CutRequest cut = CutRequestFor(first);
  if (!cut.refusal.empty()) return output.Fail(kBadInput, Abridged(shown) + ": " + cut.refusal);
  output.Add(std::to_string(cut.lba) + " " + std::to_string(cut.size) + "\n");
  if (!output.Flush()) return output.ReportLost();
  if (cut.form2)
    output.Note(Abridged(shown) +
                " has Mode 2 Form 2 sectors: the size is for a RIP made with the " +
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
      if (bad.fault() == IsoFault::NotIso9660 && StartsLikeRawImage(*rip))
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
