#include "disc/disc_tool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "disc/build_tool.h"
#include "disc/convert/convert.h"
#include "disc/dump_tool.h"
#include "disc/edit/chd_edit.h"
#include "disc/edit/ecm_edit.h"
#include "disc/edit/recover.h"
#include "disc/fs/extract.h"
#include "disc/image/chd_file.h"
#include "disc/image/disc_image.h"
#include "disc/image/sheet_words.h"
#include "disc/journal/journal_gate.h"
#include "disc/journal/json_text.h"
#include "disc/patch_tool.h"
#include "disc/replace.h"
#include "disc/tree_edit.h"
#include "disc/verify_tool.h"
#include "io/file_identity.h"
#include "io/file_system.h"
#include "io/progress.h"
#include "io/tool_output.h"
#include "ls/file_paths.h"
#include "ls/listing.h"
#include "sector/image_look.h"

namespace {

constexpr const char* kVersion = "zudrel-disc 1.0.0\n";
constexpr const char* kUsage =
    "Usage: zudrel-disc tracks  IMAGE [--json]\n"
    "       zudrel-disc hash    IMAGE [--json]\n"
    "       zudrel-disc verify  IMAGE... --dat FILE [--dat FILE...] [--json]\n"
    "       zudrel-disc ls      IMAGE [--iso | --joliet] [--versions] [--dirs]\n"
    "                           [--json]\n"
    "       zudrel-disc extract IMAGE PATH [OUT] [--form2=payload | --raw]\n"
    "       zudrel-disc extract IMAGE --all DIR [--form2=payload | --raw] [--quiet]\n"
    "       zudrel-disc replace IMAGE PATH NEWFILE [--move [--map FILE]]\n"
    "                           [--patch PATCH] [--dry-run] [--form2=payload | --raw]\n"
    "       zudrel-disc add     IMAGE PATH NEWFILE [--patch PATCH] [--dry-run]\n"
    "       zudrel-disc mkdir   IMAGE PATH [--patch PATCH] [--dry-run]\n"
    "       zudrel-disc rm      IMAGE PATH [--patch PATCH] [--dry-run]\n"
    "       zudrel-disc rename  IMAGE PATH NEWNAME [--patch PATCH] [--dry-run]\n"
    "       zudrel-disc convert IMAGE OUT [--split [--dat FILE] | --dvd] [--quiet]\n"
    "                           [--parent PARENT] [--codecs LIST] [--hunk-size N]\n"
    "       zudrel-disc diff    ORIGINAL EDITED PATCH [--format xdelta|ppf|bps]\n"
    "                           [--description TEXT] [--file-id FILE] [--json]\n"
    "                           [--secondary lzma|none | --plain] [--quiet]\n"
    "       zudrel-disc patch   IMAGE PATCH [OUT] [--undo] [--dry-run] [--json]\n"
    "                           [--quiet]\n"
    "       zudrel-disc patch   IMAGE PATCH --file PATH [--move [--map FILE]]\n"
    "                           [--patch PATCH2] [--undo] [--dry-run]\n"
    "       zudrel-disc dump    IMAGE DIR\n"
    "       zudrel-disc build   DIR OUT [--map FILE]\n"
    "       zudrel-disc recover IMAGE\n"
    "\n"
    "IMAGE is a CUE sheet, a CloneCD control file (.ccd, with its .img), a Nero\n"
    "image (.nrg), a GD-ROM track list (.gdi, with its track files), a raw\n"
    "image of 2352-byte sectors, or a RIP (or ISO) of 2048-byte sectors; the\n"
    "file system is read from the first data track (a GD-ROM's from its\n"
    "high-density area, at the disc's own LBAs).\n"
    "Each sector's form (Mode 1, Mode 2 Form 1 or Form 2) comes from its own\n"
    "header; no options file is read.  A BIN may be held as ECM (a lone .ecm,\n"
    "or NAME.bin.ecm for a sheet's FILE NAME.bin): an edit decodes it whole and\n"
    "encodes it again.  A CHD (version 5, of a CD, a GD-ROM or a DVD) is\n"
    "edited the same way.\n"
    "\n"
    "  tracks   every track: number, mode, first LBA, sectors, file\n"
    "  hash     each track's size, CRC-32, MD5 and SHA-1 as a dump's track file\n"
    "           holds it (and the tracks' as one file, and the sheet's)\n"
    "  verify   the game of the DATs that each IMAGE is, track by track\n"
    "  ls       the files of the data track, as zudrel-ls lists them\n"
    "  extract  a file's bytes as a reader of the disc gets them (OUT \"-\" or\n"
    "           none: standard output); --all recreates the tree under DIR,\n"
    "           a new or empty folder\n"
    "  replace  puts NEWFILE in PATH's place inside IMAGE: up to the size of\n"
    "           the sectors the file has, the directory records set to the\n"
    "           new size, EDC/ECC regenerated for exactly the sectors changed;\n"
    "           the original bytes go to IMAGE.zudrel-journal first;\n"
    "           --move puts a larger NEWFILE into new sectors after the\n"
    "           volume (the old ones stay), every other file where it is;\n"
    "           tracks after the data track in its file move with it, and\n"
    "           the sheet's times follow\n"
    "  add      a new file at PATH, whose folder must exist; mkdir a new, empty\n"
    "           directory; rm a file (its links in the folder) or an empty\n"
    "           directory; rename a file or directory in its folder: in every\n"
    "           tree the volume has, every other file where it is\n"
    "  convert  IMAGE as OUT, byte for byte: a .cue with one BIN (the tracks of\n"
    "           several files merged) or one BIN a track (--split), a .chd,\n"
    "           an .ecm of the one BIN (NAME.bin.ecm, with NAME.cue for more than\n"
    "           one track), a .gdi of a GD-ROM (one file a track), or an .iso of\n"
    "           the data track's user data; --dvd writes a RIP or ISO as a DVD's\n"
    "           CHD (as a DVD's CHD is written again)\n"
    "  diff     writes PATCH, which makes EDITED of ORIGINAL: xdelta (VCDIFF, as\n"
    "           xdelta3 reads it), PPF 3.0 (with undo data) or BPS, by --format\n"
    "           or PATCH's name; of two CUE sheets, a patch for each track file\n"
    "           that differs (PATCH.FILE when more than one does)\n"
    "  patch    applies PATCH to the file of IMAGE it was made for, in place\n"
    "           through the journal (or to OUT), once every check of the patch\n"
    "           has passed; --undo reverts a PPF patch with undo data; with\n"
    "           --file, PATCH is for the file PATH of the disc (xdelta, BPS,\n"
    "           PPF, IPS or UPS), which is patched and written as replace\n"
    "           writes a file\n"
    "  dump     takes IMAGE apart into DIR (new or empty): its files under\n"
    "           DIR/files/ (Form 2 files as 2336 bytes a sector), the sectors\n"
    "           no file holds as blobs, audio tracks under DIR/tracks/, and\n"
    "           DIR/layout.json, which says how build makes the disc again\n"
    "  build    makes OUT (.cue with its .bin, .bin, .iso, .chd, or a GD-ROM's\n"
    "           .gdi) of DIR as dump left it, byte for byte; a file of files/\n"
    "           with another size is replaced (moved where it outgrows its\n"
    "           sectors: --map FILE lists the moves), one that is gone removed,\n"
    "           a new one added\n"
    "  recover  undoes an edit that was interrupted, from its journal\n"
    "\n"
    "  --iso, --joliet  ls: the ISO 9660 names (not Rock Ridge's) or the Joliet\n"
    "                   ones, rather than the names a reader of the disc shows\n"
    "  --versions       ls: the names with their version suffix (;1)\n"
    "  --dirs           ls: the directories too (form dir)\n"
    "  --form2=payload  Form 2 sectors as their 2324-byte payloads\n"
    "  --raw            whole sectors\n"
    "  --dry-run        prints what an edit would change, and changes nothing\n"
    "  --map FILE       writes a JSON record of what moved to FILE\n"
    "  --format F       diff: the patch's format (xdelta, ppf or bps), when\n"
    "                   PATCH's name does not say it\n"
    "  --description TEXT\n"
    "                   diff: the patch's description (PPF: 50 bytes; BPS: its\n"
    "                   metadata)\n"
    "  --file-id FILE   diff to a PPF: FILE's text as its file_id.diz\n"
    "  --secondary lzma|none\n"
    "                   diff to an xdelta: its sections compressed by LZMA (the\n"
    "                   smallest, for xdelta3 builds with LZMA) or not (the\n"
    "                   default, which every xdelta patcher reads)\n"
    "  --plain          diff to an xdelta: RFC 3284 alone, without the windows'\n"
    "                   Adler-32s (for strict readers; nothing then checks the\n"
    "                   source)\n"
    "  --undo           patch: reverts a PPF patch with undo data\n"
    "  --file PATH      patch: PATCH is for that file of the disc\n"
    "  --patch PATCH    replace, add, mkdir, rm, rename: also writes the edit as\n"
    "                   PATCH (.xdelta, .ppf or .bps), made before the edit runs\n"
    "  --dat FILE       verify, convert --split: a DAT (Logiqx XML), or a folder of\n"
    "                   them; convert names the track files as the image's game\n"
    "                   does, and checks each as it is written\n"
    "  --parent FILE    a CHD a child CHD's parent may be (else the .chd beside it\n"
    "                   of the SHA-1 it names); convert to a .chd: the first one\n"
    "                   is the parent of OUT, which holds only the hunks that differ\n"
    "  --child OUT      an edit of a CHD (or patch): the CHD left as it is, the\n"
    "                   edit written as a new child CHD of it at OUT\n"
    "  --codecs LIST    convert to a .chd: its codecs, by chdman's names (cdlz,\n"
    "                   cdzl, cdzs, cdfl; a DVD's lzma, zlib, zstd, flac)\n"
    "  --hunk-size N    convert to a .chd: bytes a hunk (whole frames of 2448, a\n"
    "                   DVD's whole sectors of 2048)\n"
    "  --verify-dat FILE\n"
    "                   replace, add, mkdir, rm, rename, patch: refused unless\n"
    "                   IMAGE is a game of the DAT (read once, before any write)\n"
    "  --quiet          no progress line (drawn on a terminal only, for hash,\n"
    "                   verify, convert, diff, patch, extract --all and a growing\n"
    "                   edit)\n"
    "  --json           tracks, hash, ls, diff, patch and --dry-run: one JSON\n"
    "                   document on standard output (verify: one a line, an image\n"
    "                   each)\n"
    "\n"
    "Exit status: 0 done; 1 no such file (extract --all: some skipped; verify:\n"
    "no game is the image); 2 bad input (a bad DAT, another disc than\n"
    "--verify-dat's) or a file that does not fit, nothing changed; 3 a read or\n"
    "write failed (the image unchanged, or its journal kept for recover).\n";

struct DiscCommand {
  std::string verb;
  std::vector<std::string> operands;
  DataMode mode = DataMode::UserData;
  bool dry_run = false, move = false, all = false, versions = false, dirs = false, split = false,
       json = false, dvd = false, undo = false, quiet = false, plain = false;
  // What a user of the disc sees, unless --iso or --joliet asks for a tree.
  NameSet names = NameSet::Preferred;
  std::string map, format, description, file_id, patch, secondary;
  std::string file;                      // patch --file: the file of the disc the patch is for
  std::vector<std::string> dats;         // verify, convert --split: --dat
  std::vector<std::string> verify_dats;  // an edit: --verify-dat
  std::vector<std::string> parents;      // --parent: CHDs a child's parent may be
  std::string child;                     // an edit of a CHD: --child, the new child
  std::string codecs, hunk_size;         // convert to a CHD
};

bool ParseCommand(const std::vector<std::string>& args, DiscCommand* command, std::string* error) {
  command->verb = args[0];
  bool mode_given = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--form2=payload" || arg == "--raw") {
      if (mode_given) {
        *error = "give --form2=payload or --raw once";
        return false;
      }
      mode_given = true;
      command->mode = arg == "--raw" ? DataMode::Raw : DataMode::Form2Payload;
    } else if (arg == "--dry-run") {
      command->dry_run = true;
    } else if (arg == "--move") {
      command->move = true;
    } else if (arg == "--map") {
      if (i + 1 == args.size() || args[i + 1].empty()) {
        *error = "--map needs a FILE";
        return false;
      }
      command->map = args[++i];
    } else if (arg == "--format" || arg == "--description" || arg == "--file-id" ||
               arg == "--patch" || arg == "--secondary" || arg == "--file" || arg == "--child" ||
               arg == "--codecs" || arg == "--hunk-size") {
      if (i + 1 == args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      std::string& value = arg == "--child"         ? command->child
                           : arg == "--codecs"      ? command->codecs
                           : arg == "--hunk-size"   ? command->hunk_size
                           : arg == "--format"      ? command->format
                           : arg == "--description" ? command->description
                           : arg == "--patch"       ? command->patch
                           : arg == "--secondary"   ? command->secondary
                           : arg == "--file"        ? command->file
                                                    : command->file_id;
      value = args[++i];
    } else if (arg == "--dat" || arg == "--verify-dat" || arg == "--parent") {
      if (i + 1 == args.size() || args[i + 1].empty()) {
        *error = arg + " needs a FILE";
        return false;
      }
      (arg == "--dat"          ? command->dats
       : arg == "--verify-dat" ? command->verify_dats
                               : command->parents)
          .push_back(args[++i]);
    } else if (arg == "--undo") {
      command->undo = true;
    } else if (arg == "--quiet") {
      command->quiet = true;
    } else if (arg == "--plain") {
      command->plain = true;
    } else if (arg == "--split") {
      command->split = true;
    } else if (arg == "--dvd") {
      command->dvd = true;
    } else if (arg == "--all") {
      command->all = true;
    } else if (arg == "--versions") {
      command->versions = true;
    } else if (arg == "--dirs") {
      command->dirs = true;
    } else if (arg == "--json") {
      command->json = true;
    } else if (arg == "--iso" || arg == "--joliet") {
      command->names = arg == "--iso" ? NameSet::Iso9660 : NameSet::Joliet;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      *error = "unknown option " + arg + " (see --help)";
      return false;
    } else {
      command->operands.push_back(arg);
    }
  }
  const std::string& verb = command->verb;
  const size_t n = command->operands.size();
  const bool counts_fit =
      ((verb == "tracks" || verb == "hash" || verb == "ls" || verb == "recover") && n == 1) ||
      (verb == "extract" && (command->all ? n == 2 : (n == 2 || n == 3))) ||
      (verb == "replace" && n == 3) || ((verb == "add" || verb == "rename") && n == 3) ||
      (verb == "convert" && n == 2) || ((verb == "mkdir" || verb == "rm") && n == 2) ||
      (verb == "diff" && n == 3) || (verb == "patch" && (n == 2 || n == 3)) ||
      (verb == "verify" && n >= 1) || ((verb == "dump" || verb == "build") && n == 2);
  if (!counts_fit) {
    *error = verb == "tracks" || verb == "hash" || verb == "verify" || verb == "ls" ||
                     verb == "extract" || verb == "replace" || verb == "recover" || verb == "add" ||
                     verb == "mkdir" || verb == "rm" || verb == "rename" || verb == "convert" ||
                     verb == "diff" || verb == "patch" || verb == "dump" || verb == "build"
                 ? "wrong operands for " + verb + " (see --help)"
                 : "unknown verb " + verb.substr(0, 40) + " (see --help)";
    return false;
  }
  const bool edit = verb == "replace" || verb == "add" || verb == "mkdir" || verb == "rm" ||
                    verb == "rename" || verb == "patch";
  if ((!command->codecs.empty() || !command->hunk_size.empty()) &&
      !(verb == "convert" && command->operands.size() == 2 &&
        ExtensionOf(command->operands[1]) == ".chd")) {
    *error = "--codecs and --hunk-size are for convert to a .chd";
    return false;
  }
  if (!command->child.empty() && !edit) {
    *error = "--child is for an edit of a CHD (replace, add, mkdir, rm, rename, patch)";
    return false;
  }
  if (!command->verify_dats.empty() && !edit) {
    *error = "--verify-dat is for an edit (replace, add, mkdir, rm, rename, patch)";
    return false;
  }
  if ((verb == "verify" && command->dats.empty()) ||
      (!command->dats.empty() && verb != "verify" && !(verb == "convert" && command->split))) {
    *error = verb == "verify" ? "verify needs a DAT: --dat FILE"
                              : "--dat is for verify, and for convert --split";
    return false;
  }
  return true;
}

// JSON for scripts: one document, names as the text shows them (UTF-8,
// what is not shown escaped).
std::string JsonOf(const nlohmann::ordered_json& value) { return JsonLine(value); }

int ListTracks(const std::string& image, bool json, const ToolOutput& output) {
  const DiscLayout layout = ReadDiscLayoutFor(image, output, false);
  NoteUnfinishedReplace(image, output);
  std::string text;
  if (json) {
    // A number not known (a file never opened) is null.
    const auto known = [](int64_t value) {
      return value < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
    };
    nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
    for (const Track& track : layout.tracks)
      tracks.push_back({{"number", track.number},
                        {"mode", TrackModeName(track.mode)},
                        {"first_lba", known(track.first_lba)},
                        {"sectors", known(track.sectors)},
                        {"file", track.file},
                        {"file_type", track.file_type.empty() ? "BINARY" : track.file_type},
                        {"offset", track.offset}});
    text = JsonOf({{"image", image}, {"tracks", tracks}}) + "\n";
    return output.Report(text) ? kExitDone : output.ReportLost(true);
  }
  // A number not known (a file never opened) shows as "?".
  const auto number = [](int64_t value) {
    char field[16];
    std::snprintf(field, sizeof field, "%8s", value < 0 ? "?" : std::to_string(value).c_str());
    return std::string(field);
  };
  for (const Track& track : layout.tracks) {
    char line[64];
    std::snprintf(line, sizeof line, "%2d %-10s ", track.number, TrackModeName(track.mode));
    text += line + number(track.first_lba) + " " + number(track.sectors) + " " + track.file;
    if (!track.file_type.empty() && track.file_type != "BINARY")
      text += " (" + track.file_type + ")";
    text += "\n";
  }
  return output.Report(text) ? kExitDone : output.ReportLost(true);
}

int ListFiles(const DiscCommand& command, const ToolOutput& output) {
  const std::string& image = command.operands[0];
  const DiscLayout layout = ReadDiscLayoutFor(image, output, true);
  DataTrack track(layout, false);
  if (const int refused = RefuseUnfinishedReplace(image, output)) return refused;
  // The JSON document goes out as the listing does, an extent at a time.
  std::string pending = command.json ? "{\"image\":" + JsonOf(image) + ",\"files\":[" : "";
  bool lost = false, first = true;
  ListIsoFiles(track, {command.names, command.dirs}, [&](const std::vector<IsoFile>& extents) {
    for (const IsoFile& extent : extents) {
      if (!command.json) {
        pending += ListingLine(extent, command.versions);
        continue;
      }
      nlohmann::ordered_json file = {{"path", ShownPath(extent.path, command.versions)},
                                     {"lba", extent.lba},
                                     {"size", extent.size},
                                     {"sectors", (extent.size + kIsoBlockSize - 1) / kIsoBlockSize},
                                     {"form", FormName(extent.form)},
                                     {"extent", extent.extent},
                                     {"extents", extent.extents}};
      if (extent.form == FileForm::Link) file["link_target"] = extent.link_target;
      pending += (first ? "" : ",") + JsonOf(file);
      first = false;
    }
    if (pending.size() >= 65536) {
      lost = !output.Report(pending);
      pending.clear();
    }
    return !lost;
  });
  if (command.json) pending += "]}\n";
  if (lost || !output.Report(pending)) return output.ReportLost(true);
  return kExitDone;
}

// An edit of the image, or, where it is a CHD or its tracks are held in ECM
// files, of what they decode to (see EditThroughChd and EditThroughBin).
// --patch never names a file of the image or a file the edit reads.
// `layout` is the image's, where the caller read it.
bool PatchNameRefused(const DiscCommand& command, const DiscLayout* layout,
                      const ToolOutput& output) {
  FileId patch;
  if (command.patch.empty() || !FileIdOf(command.patch, &patch)) return false;
  std::vector<FileId> kept =
      FilesOfImage(command.operands[0], layout ? *layout : ReadDiscLayout(command.operands[0]));
  for (const std::string& operand : command.operands) {
    FileId id;
    if (FileIdOf(operand, &id)) kept.push_back(id);
  }
  if (std::find(kept.begin(), kept.end(), patch) == kept.end()) return false;
  output.Fail(kExitBadInput, command.patch +
                                 " is a file of the image or of the edit: name another "
                                 "patch; nothing changed");
  return true;
}

// The edit runs on the image itself (given its layout, read here once), or
// on what its CHD or ECM file decodes to.
using EditOf =
    std::function<int(const std::string& image, const ToolOutput&, const DiscLayout* layout)>;
int ThroughEncodedFiles(const DiscCommand& command, const ToolOutput& output, const EditOf& edit) {
  const std::string& image = command.operands[0];
  const DiscLayout layout = ReadDiscLayout(image);
  if (PatchNameRefused(command, &layout, output)) return kExitBadInput;
  const auto decoded = [&](const std::string& name, const ToolOutput& shown) {
    return edit(name, shown, nullptr);
  };
  if (!layout.tracks.empty() && layout.tracks.front().coding == FileCoding::Chd)
    return EditThroughChd(image, layout.kind == ImageKind::Gdi, command.dry_run, output, decoded,
                          command.child);
  if (!command.child.empty())
    return output.Fail(kExitBadInput, "--child writes a child CHD of IMAGE: " + image +
                                          " is no CHD; nothing changed");
  if (!HasEcmFile(layout)) return edit(image, output, &layout);
  return EditThroughBin(image, layout, command.dry_run, output, decoded);
}

// patch --file: the patch applied to one file of the disc, its bytes as
// extract gives them, and the result written as replace writes a file.
int PatchOneFile(const DiscCommand& command, const ToolOutput& output) {
  if (command.operands.size() != 2)
    return output.Fail(kExitBadInput,
                       "patch --file PATH writes into IMAGE: it takes no OUT (extract the file, "
                       "or copy the image first)");
  if (command.mode != DataMode::UserData)
    return output.Fail(kExitBadInput,
                       "patch --file patches a file's bytes as extract gives them: "
                       "without --form2=payload or --raw");
  ReplaceRequest request;
  request.path = command.file;
  request.new_file = command.file + " as " + command.operands[1] + " makes it";
  request.dry_run = command.dry_run;
  request.move = command.move;
  request.map = command.map;
  request.json = command.json;
  request.patch = command.patch;
  request.made_from_file = PatchForFile(command.operands[1], command.undo, output);
  return ThroughEncodedFiles(
      command, output,
      [&](const std::string& image, const ToolOutput& shown, const DiscLayout* layout) {
        request.image = image;
        request.layout = layout;
        return ReplaceFile(request, shown);
      });
}

int Run(const DiscCommand& command, const ToolOutput& output) {
  const std::vector<std::string>& operands = command.operands;
  // The edits check --patch as they read the image (ThroughEncodedFiles).
  const bool edit = command.verb == "replace" || command.verb == "add" || command.verb == "mkdir" ||
                    command.verb == "rm" || command.verb == "rename" ||
                    (command.verb == "patch" && !command.file.empty());
  if (!edit && PatchNameRefused(command, nullptr, output)) return kExitBadInput;
  // An edit of an image that is not the disc its DAT names is refused
  // before anything else is read or written.
  if (!command.verify_dats.empty())
    if (const int refused = RequireDisc(operands[0], command.verify_dats, output)) return refused;
  if (command.verb == "tracks") return ListTracks(operands[0], command.json, output);
  if (command.verb == "hash") return HashTracks(operands[0], command.json, output);
  if (command.verb == "verify") return VerifyImages({operands, command.dats, command.json}, output);
  if (command.verb == "ls") return ListFiles(command, output);
  if (command.verb == "recover") return RecoverImage(operands[0], output);
  if (command.verb == "dump") return DumpImage(operands[0], operands[1], output);
  if (command.verb == "build") return BuildImage({operands[0], operands[1], command.map}, output);
  if (command.verb == "convert") {
    ConvertRequest request;
    request.in = operands[0];
    request.out = operands[1];
    request.split = command.split;
    request.dvd = command.dvd;
    request.dats = command.dats;
    // To a CHD: its codecs ("cdlz,cdzs") and hunk size.
    for (size_t at = 0; !command.codecs.empty() && at <= command.codecs.size();) {
      const size_t comma = std::min(command.codecs.find(',', at), command.codecs.size());
      request.chd_options.codecs.push_back(command.codecs.substr(at, comma - at));
      at = comma + 1;
    }
    if (!command.hunk_size.empty()) {
      int64_t bytes = 0;
      if (!ParseNumber(command.hunk_size, 1, int64_t{1} << 20, &bytes))
        return output.Fail(kExitBadInput, "--hunk-size " + command.hunk_size.substr(0, 20) +
                                              ": a number of bytes, at most 1048576");
      request.chd_options.hunk_bytes = static_cast<uint32_t>(bytes);
    }
    // To a CHD, the first --parent is the one it is a child of.
    if (ExtensionOf(request.out) == ".chd" && !command.parents.empty())
      request.parent_file = command.parents.front();
    return ConvertImage(request, output);
  }
  if (command.verb == "diff") {
    DiffRequest request;
    request.original = operands[0];
    request.edited = operands[1];
    request.patch = operands[2];
    request.format = command.format;
    request.description = command.description;
    request.json = command.json;
    request.file_id = command.file_id;
    request.secondary = command.secondary;
    request.plain = command.plain;
    return DiffImages(request, output);
  }
  if (command.verb == "patch" && !command.file.empty()) return PatchOneFile(command, output);
  if (command.verb == "patch") {
    if (command.move || !command.patch.empty() || !command.map.empty())
      return output.Fail(kExitBadInput, "--move, --map and --patch are for patch --file PATH");
    if (!command.child.empty() && operands.size() > 2)
      return output.Fail(kExitBadInput, "patch writes OUT or --child, not both");
    PatchRequest request;
    request.image = operands[0];
    request.patch = operands[1];
    if (operands.size() > 2) request.out = operands[2];
    request.undo = command.undo;
    request.dry_run = command.dry_run;
    request.json = command.json;
    // A file that is no disc image (a patched one grown by bytes, say) is
    // patched as the file it is.
    bool encoded = false, to_child = false;
    try {
      const DiscLayout layout = ReadDiscLayout(request.image);
      encoded = HasEcmFile(layout) ||
                (!layout.tracks.empty() && layout.tracks.front().coding == FileCoding::Chd);
      // A CHD is patched into a child straight from it.
      to_child = !command.child.empty() && !command.dry_run && !request.json && encoded &&
                 !HasEcmFile(layout);
    } catch (const EDiscError& failure) {
      if (failure.fault() != DiscFault::BadInput) throw;
    }
    if (to_child) return PatchToChild(request, command.child, output);
    if (!encoded) return PatchImage(request, output);
    return ThroughEncodedFiles(
        command, output, [&](const std::string& image, const ToolOutput& shown, const DiscLayout*) {
          request.image = image;
          return PatchImage(request, shown);
        });
  }
  if (command.verb == "extract") {
    ExtractRequest request;
    request.image = operands[0];
    request.mode = command.mode;
    request.names = command.names;
    if (command.all) {
      request.folder = operands[1];
      return ExtractAll(request, output);
    }
    request.path = operands[1];
    if (operands.size() > 2) request.out = operands[2];
    return ExtractFile(request, output);
  }
  if (command.verb == "add" || command.verb == "mkdir" || command.verb == "rm" ||
      command.verb == "rename") {
    TreeRequest request;
    request.verb = command.verb == "add"     ? TreeVerb::Add
                   : command.verb == "mkdir" ? TreeVerb::Mkdir
                   : command.verb == "rm"    ? TreeVerb::Remove
                                             : TreeVerb::Rename;
    request.image = operands[0];
    request.path = operands[1];
    if (request.verb == TreeVerb::Add) request.new_file = operands[2];
    if (request.verb == TreeVerb::Rename) request.new_name = operands[2];
    request.dry_run = command.dry_run;
    request.json = command.json;
    request.patch = command.patch;
    return ThroughEncodedFiles(
        command, output,
        [&](const std::string& image, const ToolOutput& shown, const DiscLayout* layout) {
          request.image = image;
          request.layout = layout;
          return EditTree(request, shown);
        });
  }
  ReplaceRequest request{operands[0],  operands[1], operands[2],  command.mode,  command.dry_run,
                         command.move, command.map, command.json, command.patch, {}};
  return ThroughEncodedFiles(
      command, output,
      [&](const std::string& image, const ToolOutput& shown, const DiscLayout* layout) {
        request.image = image;
        request.layout = layout;
        return ReplaceFile(request, shown);
      });
}

}  // namespace

int RunDiscTool(const std::vector<std::string>& args, int out, int err) {
  const ToolOutput output("zudrel-disc", out, err);
  if (args.empty()) return output.Fail(kExitBadInput, std::string("no verb\n") + kUsage);
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")
    return output.Report(args[0] == "--version" ? kVersion : kUsage) ? kExitDone
                                                                     : output.ReportLost();
  DiscCommand command;
  std::string error;
  if (!ParseCommand(args, &command, &error)) return output.Fail(kExitBadInput, error);
  progress::Allow(!command.quiet && !command.json);
  for (const std::string& parent : command.parents) {
    int64_t size = 0;
    if (!RegularFileSize(parent, &size))
      return output.Fail(kExitBadInput, "--parent " + parent + ": no such CHD file");
  }
  GiveChdParents(command.parents);
  try {
    return Run(command, output);
  } catch (const EDiscError& failure) {
    return output.Fail(failure.fault() == DiscFault::BadInput ? kExitBadInput : kExitFailed,
                       failure.what());
  } catch (const EIsoError& failure) {
    return output.Fail(kExitBadInput, command.operands[0] + ": " + failure.what());
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, command.operands[0] + ": " + failure.what());
  }
}
