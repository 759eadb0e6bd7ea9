/*
 * Builds a disc image from a dump folder: its layout, its kept sectors and its files/ tree.
 * BuildImage parses the layout, has LayoutMismatch prove it against the sectors it makes, and has
 * FindEdits compare files/ with it. With no edits and no map, a format that needs no conversion
 * goes straight through WriteImage. Otherwise BuildThroughEdits writes an image beside the output,
 * runs the edits on it, and then converts or renames it, with a claim at the output's name
 * covering the work. Those steps depend on their order, because clean-up goes by file name.
 */
#include "disc/build_tool.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "disc/convert/convert.h"
#include "disc/convert/convert_steps.h"
#include "disc/image/cue_sheet.h"
#include "disc/image/disc_error.h"
#include "disc/image/gdi_sheet.h"
#include "disc/image/side_names.h"
#include "disc/journal/json_text.h"
#include "disc/journal/work_claim.h"
#include "disc/layout_file.h"
#include "disc/layout_sectors.h"
#include "disc/replace.h"
#include "disc/tree_edit.h"
#include "io/file_identity.h"
#include "io/file_system.h"
#include "io/progress.h"
#include "ls/file_paths.h"
#include "sector/helper_thread.h"

namespace {

// Every name the build's edits of its image may leave beside OUT (its
// journal, its new sheet, a patch's scratch, a map and its claim, each as
// it is written), with `maps` maps and, for a GD-ROM, its `gd_tracks` track
// files.
std::vector<std::string> BuildScratchNames(const std::string& out, int maps, int gd_tracks) {
  // WriteImage derives its names from the sheet in the same way, so the two must agree: a name
  // that is made but not listed here is neither checked beforehand, nor claimed, nor swept away.
  const std::string sheet = BuildSheetName(out, gd_tracks > 0), bin = BuildBinName(out);
  std::vector<std::string> names = {sheet,
                                    bin,
                                    JournalName(sheet),
                                    NewJournalName(JournalName(sheet)),
                                    NewSheetName(sheet),
                                    PatchScratchName(bin)};
  // The track count goes into TrackFileName along with the number, so it has to be the layout's
  // full count, as in WriteImage. Without a GD-ROM gd_tracks is 0 and the loop adds nothing.
  for (int n = 1; n <= gd_tracks; ++n) {
    const std::string track = TrackFileName(StemOf(sheet), n, static_cast<size_t>(gd_tracks));
    names.push_back(track);
    names.push_back(PatchScratchName(track));
  }
  for (int n = 1; n <= maps; ++n) {
    names.push_back(BuildMapName(out, n));
    names.push_back(NewNameOf(BuildMapName(out, n)));
    names.push_back(WorkClaimName(BuildMapName(out, n)));
  }
  return names;
}

// Sectors made and written per request.
constexpr int64_t kBuildBatch = 512;

// What files/ holds that the layout does not: the edits a build makes.
struct TreeEdits {
  std::vector<const LayoutFile*> removed, resized;  // removed: files, then folders deepest first
  std::vector<std::string> new_folders, new_files;  // names under files/, parents first
  bool any() const {
    return !removed.empty() || !resized.empty() || !new_folders.empty() || !new_files.empty();
  }
};

std::string ReadLayoutText(const std::string& name) {
  OpenRules rules;
  rules.regular_only = true;
  TFileStreamMy file(name, OpenKind::Read, rules);
  // The size is tested before the string is allocated, so an oversized file costs no memory.
  // MapsOf reads its maps through here too and shares the limit.
  if (file.Size() > kMaxLayoutBytes)
    throw ELayoutError("it is larger than " + std::to_string(kMaxLayoutBytes >> 20) + " MiB");
  std::string text(static_cast<size_t>(file.Size()), '\0');
  file.ReadExact(text.data(), static_cast<int64_t>(text.size()));
  file.Release();
  return text;
}

// The line naming what in the layout is not what its sectors make, or empty.
std::string LayoutMismatch(const DumpLayout& layout, LayoutSectors& sectors) {
  // Keyed by the name under files/, which is what a File run's path holds. Records that have no
  // file there are left out, so a run naming one of them is refused below.
  std::map<std::string, const LayoutFile*> by_name;
  for (const LayoutFile& file : layout.files)
    if (!file.file.empty()) by_name[file.file] = &file;
  for (size_t r = 0; r < layout.runs.size(); ++r) {
    const SectorRun& run = layout.runs[r];
    if (run.kind != RunKind::File) continue;
    const auto found = by_name.find(run.path);
    const std::string where = "layout.runs[" + std::to_string(r) + "]";
    if (found == by_name.end() || found->second->form == FileForm::Directory)
      return where + " names " + run.path.substr(0, 200) + ", which no file of layout.files is";
    bool placed = false;
    // A run fits if a single extent of the file matches in both length and place. The length is
    // the extent's size rounded up to whole blocks: with blocks of 2048 bytes, 2049 bytes give
    // (2049 + 2047) / 2048 = 2 sectors. The lba counts file system blocks, so it is turned into a
    // sector of the image before it is compared.
    for (const auto& [lba, size] : found->second->extents)
      placed = placed || (run.sectors == (size + kIsoBlockSize - 1) / kIsoBlockSize &&
                          run.sector == SectorsOfBlocks(layout, lba, run.sectors));
    if (!placed)
      return where + " is not where the record of " + found->second->path.substr(0, 200) +
             " puts it (sector " + std::to_string(run.sector) + ")";
  }
  // Without a file system there are no records to compare, and the check of the runs above is all
  // that applies.
  if (layout.fs_blocks == 0) return {};
  LayoutBlocks blocks(layout, sectors);
  std::string difference = FirstDifference(layout.file_system, DescribeFileSystem(blocks));
  if (!difference.empty()) return difference;
  size_t f = 0;
  std::string found;
  // Walks the listing and layout.files in step: call number f is held against entry f, so the
  // order counts as much as the content. The callback returns false at the first difference, which
  // keeps that line as the one reported.
  ListIsoFiles(blocks, {NameSet::Automatic, true}, [&](const std::vector<IsoFile>& extents) {
    const std::string where = "layout.files[" + std::to_string(f) + "]";
    if (f == layout.files.size()) {
      found = where + " is missing: the sectors hold " + extents.front().path.substr(0, 200);
      return false;
    }
    const LayoutFile& file = layout.files[f++];
    std::vector<std::pair<int64_t, int64_t>> held;
    held.reserve(extents.size());
    for (const IsoFile& extent : extents) held.emplace_back(extent.lba, extent.size);
    // The record name, the form and the full list of extents must agree, in order. RunEdits later
    // addresses files by this record name, so an accepted layout names what the image really
    // holds.
    if (file.record != LayoutName(extents.front().path) || file.form != extents.front().form ||
        file.extents != held)
      found = where + " (" + file.record.substr(0, 200) + ") is not the record the sectors hold (" +
              extents.front().path.substr(0, 200) + ")";
    return found.empty();
  });
  // The listing ended before the layout did, so entry f is one that the sectors do not have. The
  // opposite case, a listing longer than the layout, is caught in the callback.
  if (found.empty() && f != layout.files.size())
    found = "layout.files[" + std::to_string(f) + "] is no record the sectors hold";
  return found;
}

// The edits files/ asks for, or the line that refuses them.
std::string FindEdits(const DumpLayout& layout, const std::string& dir, TreeEdits* edits) {
  const std::string root = InFolder(dir, "files");
  // Two passes share this set. The first looks up each layout entry in files/ and finds what was
  // removed or resized; the second walks files/ and takes the names that are not in the set as
  // new.
  std::set<std::string> known;
  std::vector<const LayoutFile*> removed_folders;
  for (const LayoutFile& file : layout.files) {
    if (file.file.empty()) continue;
    known.insert(file.file);
    const std::string host = InFolder(root, file.file);
    const PathKind kind = PathKindOf(host);
    if (file.form == FileForm::Directory) {
      if (kind == PathKind::Missing)
        removed_folders.push_back(&file);
      else if (kind != PathKind::Directory && kind != PathKind::EmptyDirectory)
        return host + " is " + PathKindWords(kind) + ", where the folder " + file.path + " was";
      continue;
    }
    if (kind == PathKind::Missing) {
      edits->removed.push_back(&file);
      continue;
    }
    int64_t size = 0;
    if (kind != PathKind::File || !RegularFileSize(host, &size))
      return host + " is " + PathKindWords(kind) + ", where the file " + file.path + " was";
    // Size alone decides here. A file with other bytes but the same length is no edit, so it does
    // not by itself force the longer way through an edited image.
    if (size == file.size) continue;
    if (file.form == FileForm::Form2)
      return host + " is a Form 2 file of " + std::to_string(file.size) + " bytes (" +
             std::to_string(file.size / 2336) + " sectors of 2336), now " + std::to_string(size) +
             ": build keeps the size of a Form 2 file";
    edits->resized.push_back(&file);
  }
  // A folder goes after what was in it.
  std::reverse(removed_folders.begin(), removed_folders.end());
  // Files come before folders, and the reversed folders run from the inside out: if the layout
  // lists A and then A/B, the removals go A/B, then A. A folder is therefore empty of its listed
  // content when its own turn comes.
  edits->removed.insert(edits->removed.end(), removed_folders.begin(), removed_folders.end());
  // What files/ holds beyond the layout, a folder before what it holds.
  std::vector<std::pair<std::string, int>> folders = {{"", 0}};
  // Counted over the whole walk and not per folder, so many small folders reach the limit just as
  // one large folder does.
  size_t seen = 0;
  while (!folders.empty()) {
    // A copy, not a reference: the entry is popped at once, and later pushes may move the vector's
    // storage.
    const auto [folder, depth] = folders.back();
    folders.pop_back();
    const std::string host = folder.empty() ? root : InFolder(root, folder);
    std::vector<std::string> names = NamesInFolder(
        host, [](const std::string&) { return true; }, kMaxLayoutEntries);
    std::sort(names.begin(), names.end());
    seen += names.size();
    if (seen >= kMaxLayoutEntries) return root + " holds more files than a disc";
    for (const std::string& name : names) {
      const std::string relative = folder.empty() ? name : folder + "/" + name;
      const PathKind kind = PathKindOf(InFolder(root, relative));
      const bool is_folder = kind == PathKind::Directory || kind == PathKind::EmptyDirectory;
      // Applies to known folders as well as new ones. The root has depth 0, so a folder directly
      // in files/ counts as depth 1.
      if (is_folder && depth + 1 > kMaxDirectoryDepth) return relative + " is too deep in files/";
      // Known names were already judged in the first pass, but a known folder is still entered
      // below, since new files may lie in it.
      if (known.count(relative) == 0) {
        if (!NameInsideFolder(relative))
          return InFolder(root, relative) + " has a name a disc's file cannot have";
        // A link with an unknown name is passed over: it is neither added nor refused, and as it
        // does not count as a folder it is not entered either.
        if (is_folder)
          edits->new_folders.push_back(relative);
        else if (kind == PathKind::File)
          edits->new_files.push_back(relative);
        else if (kind != PathKind::Link)
          return InFolder(root, relative) + " is " + PathKindWords(kind) + ": no file of a disc";
      }
      if (is_folder) folders.push_back({relative, depth + 1});
    }
  }
  // Parents first: shorter names first among a folder's own.
  std::sort(edits->new_folders.begin(), edits->new_folders.end(),
            [](const std::string& a, const std::string& b) {
              // Depth is the number of slashes: "b" (0) sorts before "a/c" (1), and names of equal
              // depth go in byte order. RunEdits makes folders in this order, so "a" exists before
              // "a/c" is asked for.
              const auto depth = [](const std::string& s) {
                return std::count(s.begin(), s.end(), '/');
              };
              return depth(a) != depth(b) ? depth(a) < depth(b) : a < b;
            });
  // Plain byte order is enough for files, because RunEdits makes every new folder before it adds
  // the first file.
  std::sort(edits->new_files.begin(), edits->new_files.end());
  return {};
}

// The sheet of the BIN `bin`, its tracks as the layout has them.
std::string SheetOf(const DumpLayout& layout, const std::string& bin) {
  CueSheetText sheet;
  sheet.File(BaseNameOf(bin));
  for (const LayoutTrack& track : layout.tracks)
    sheet.Track(track.number, track.mode, track.pregap, track.index0, track.index1, track.postgap);
  return sheet.text();
}

// Sectors [first, first + count) of the BIN, a batch after another: each
// is written on a helper core while the next is made.
void WriteSectors(const DumpLayout& layout, LayoutSectors& sectors, int64_t first, int64_t count,
                  TFileStreamMy& out) {
  // Two buffers take turns: one is filled by Make while the helper writes the other. 1200 sectors
  // go out as batches of 512, 512 and 176.
  std::vector<uint8_t> batches[2];
  for (std::vector<uint8_t>& batch : batches)
    batch.resize(static_cast<size_t>(kBuildBatch * layout.sector_size));
  Helper writer;
  std::exception_ptr failed;
  int64_t pending = 0;
  const int64_t end = first + count;
  for (int64_t at = first, turn = 0; at < end; at += kBuildBatch, turn ^= 1) {
    const int64_t take = std::min(kBuildBatch, end - at);
    std::vector<uint8_t>& batch = batches[turn];
    sectors.Make(at, take, batch.data());
    // The previous write has to end before failed is read and before the next one starts. This
    // keeps the writes in sector order and the helper to one job at a time, and a failed write
    // stops the loop before another batch goes out.
    writer.Wait();
    if (failed) std::rethrow_exception(failed);
    // Reports the batch that has just finished, not the one about to start. On the first turn
    // pending is 0, and the last batch is counted after the loop.
    progress::Step(pending);
    pending = take * layout.sector_size;
    writer.Start([&out, &batch, &failed, bytes = pending] {
      try {
        out.WriteExact(batch.data(), bytes);
      } catch (...) {
        failed = std::current_exception();
      }
    });
  }
  // The last batch is still being written when the loop ends; its failure would go unnoticed
  // without this second wait and check.
  writer.Wait();
  if (failed) std::rethrow_exception(failed);
  progress::Step(pending);
}

void WriteText(TFileStreamMy& file, const std::string& text) {
  file.WriteExact(text.data(), static_cast<int64_t>(text.size()));
}

using Create = std::function<std::unique_ptr<TFileStreamMy>(const std::string&)>;

// The image of the layout at `sheet`: a .cue with its BIN, a GD-ROM's .gdi
// with its track files (named as convert names them), or, `bare`, the BIN
// alone at that name; each file made by `create`, the sheet last.
void WriteImage(const DumpLayout& layout, LayoutSectors& sectors, const std::string& sheet,
                bool bare, const Create& create) {
  if (layout.gd_rom) {
    GdiSheetText list(layout.tracks.size());
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
      const LayoutTrack& track = layout.tracks[t];
      // A track's file runs from its own index 1 to the next track's index 1, so the gap before
      // the next track falls at the end of this file. With index 1 at 0 and 600 in an image of
      // 1000 sectors, the files hold 600 and 400 sectors.
      const int64_t end =
          t + 1 < layout.tracks.size() ? layout.tracks[t + 1].index1 : layout.sectors;
      const std::string name = TrackFileName(StemOf(sheet), track.number, layout.tracks.size());
      std::unique_ptr<TFileStreamMy> file = create(name);
      WriteSectors(layout, sectors, track.index1, end - track.index1, *file);
      file->Release();
      // The sheet carries the name without its folder, as the track files are made beside it.
      list.Track(track.number, track.first_lba, track.mode != TrackMode::Audio,
                 SectorSizeOf(track.mode), BaseNameOf(name));
    }
    std::unique_ptr<TFileStreamMy> file = create(sheet);
    WriteText(*file, list.text());
    file->Release();
    return;
  }
  // A bare image takes the given name exactly as it is, whatever its extension: BuildImage passes
  // an .iso name this way too.
  const std::string bin = bare ? sheet : StemOf(sheet) + ".bin";
  std::unique_ptr<TFileStreamMy> file = create(bin);
  WriteSectors(layout, sectors, 0, layout.sectors, *file);
  file->Release();
  if (bare) return;
  std::unique_ptr<TFileStreamMy> cue = create(sheet);
  WriteText(*cue, SheetOf(layout, bin));
  cue->Release();
}

// The files of the dump that no output may be written over.
std::vector<FileId> DumpFiles(const DumpLayout& layout, const std::string& dir) {
  std::vector<std::string> names = {kLayoutName, "blobs/kept.bin"};
  for (const SectorRun& run : layout.runs)
    if (run.kind != RunKind::Zero)
      names.push_back(run.kind == RunKind::File ? "files/" + run.path : run.path);
  for (const LayoutFile& file : layout.files)
    if (!file.file.empty()) names.push_back("files/" + file.file);
  std::vector<FileId> ids;
  for (const std::string& name : names) {
    // Identities are compared rather than names, so an output that reaches a dump file by another
    // path is still refused. A name that has no identity, such as a file the user removed, is
    // skipped.
    FileId id;
    if (FileIdOf(InFolder(dir, name), &id)) ids.push_back(id);
  }
  return ids;
}

// Runs the edits on the image `sheet`; 0 or the status of the line said.
int RunEdits(const TreeEdits& edits, const std::string& sheet, const std::string& dir,
             const std::string& out, bool maps_wanted, const ToolOutput& output) {
  // The order is removals, new sizes, new folders, new files, and the first failure ends it with
  // that status. Files already on the disc are addressed by their record name, new ones by their
  // path under files/ with a leading slash.
  const std::string root = InFolder(dir, "files");
  for (const LayoutFile* file : edits.removed) {
    TreeRequest request;
    request.verb = TreeVerb::Remove;
    request.image = sheet;
    request.path = file->record;
    if (const int failed = EditTree(request, output)) return failed;
  }
  int maps = 0;
  for (const LayoutFile* file : edits.resized) {
    ReplaceRequest request;
    request.image = sheet;
    request.path = file->record;
    request.new_file = InFolder(root, file->file);
    request.move = true;
    // Maps are numbered from 1 in the order of edits.resized, and MapsOf reads them back by the
    // same numbers. Other edits write no map, so the count equals the number of resized files.
    if (maps_wanted) request.map = BuildMapName(out, ++maps);
    if (const int failed = ReplaceFile(request, output)) return failed;
  }
  for (const std::string& folder : edits.new_folders) {
    TreeRequest request;
    request.verb = TreeVerb::Mkdir;
    request.image = sheet;
    request.path = "/" + folder;
    if (const int failed = EditTree(request, output)) return failed;
  }
  for (const std::string& name : edits.new_files) {
    TreeRequest request;
    request.verb = TreeVerb::Add;
    request.image = sheet;
    request.path = "/" + name;
    request.new_file = InFolder(root, name);
    if (const int failed = EditTree(request, output)) return failed;
  }
  return kExitDone;
}

// The maps of the replaces, as one list.
std::string MapsOf(const std::string& out, size_t maps) {
  // Begins as an array so that a build without resized files still gives a valid, empty list. A
  // map that does not parse throws the JSON exception that BuildThroughEdits handles.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t n = 1; n <= maps; ++n) {
    const std::string name = BuildMapName(out, static_cast<int>(n));
    list.push_back(nlohmann::ordered_json::parse(ReadLayoutText(name)));
  }
  return JsonText(list);
}

// "3 tracks", for the lines.
std::string TracksWords(const DumpLayout& layout) {
  return std::to_string(layout.tracks.size()) + " track" + (layout.tracks.size() == 1 ? "" : "s");
}

void RemoveIfThere(const std::string& name) {
  // Anything other than a plain file at the name, such as a folder, is left alone.
  if (PathKindOf(name) == PathKind::File) RemoveFileAt(name);
}

// Builds OUT through an image made beside it and edited there as any image
// is, then converted to OUT; the claim at OUT's name makes recover OUT
// remove it.  Returns the exit status.
int BuildThroughEdits(const BuildRequest& request, const DumpLayout& layout, LayoutSectors& sectors,
                      const TreeEdits& edits, const OpenRules& rules, const ToolOutput& output) {
  const std::string kind = ExtensionOf(request.out);
  const std::string layout_name = InFolder(request.dir, kLayoutName);
  const std::string tracks = TracksWords(layout);
  // WriteImage is given only the sheet and makes the BIN at the sheet's stem plus ".bin";
  // BuildBinName must name that same file, since the rename and the clean-up below go by it.
  const std::string sheet = BuildSheetName(request.out, layout.gd_rom),
                    bin = BuildBinName(request.out);
  const int gd_tracks = layout.gd_rom ? static_cast<int>(layout.tracks.size()) : 0;
  std::unique_ptr<FileClaim> claim;
  // The map takes its name with OUT, by the claim, where it is beside OUT.
  const bool map_claimed = !request.map.empty() && FolderOf(request.map) == FolderOf(request.out);
  std::vector<std::string> taken =
      BuildScratchNames(request.out, static_cast<int>(edits.resized.size()), gd_tracks);
  if (kind == ".bin") taken.push_back(NewNameOf(request.out));
  if (!request.map.empty()) taken.push_back(NewNameOf(request.map));
  try {
    // All names must be free before anything is claimed or made. The clean-up deletes by name
    // alone, so a user's file under one of them would be lost. Returning here is harmless: the
    // sweep does not exist yet.
    for (const std::string& name : taken)
      if (PathKindOf(name) != PathKind::Missing)
        return output.Fail(kExitBadInput, name +
                                              " is there already (a file of yours, or left by a "
                                              "build that was stopped: zudrel-disc recover " +
                                              request.out + " removes it): move it away");
    claim = std::make_unique<FileClaim>(request.out);
    // The names go into the claim before the first of these files is created, so a build stopped
    // at any later point leaves a list that recover can work from.
    for (const std::string& name :
         BuildScratchNames(request.out, static_cast<int>(edits.resized.size()), gd_tracks))
      claim->Made(name);
  } catch (const EStreamError& failure) {
    return output.Fail(kExitBadInput, "cannot claim the files of the build: " +
                                          std::string(failure.what()) + "; nothing written");
  }
  // Cleans up on every way out, returns and exceptions alike. It is declared after the claim and
  // so is destroyed before it. It catches stream errors itself, because an exception leaving a
  // destructor would end the program.
  struct Sweep {
    const std::string& out;
    int maps, gd_tracks;
    bool done = false;
    ~Sweep() {
      ForgetScratchFiles();
      if (done) return;
      try {
        for (const std::string& name : BuildScratchNames(out, maps, gd_tracks)) RemoveIfThere(name);
        // Once the new files began to take their names, recover OUT puts
        // the rest in place: the claim stays.  Before, the claim's own
        // ending removes every new file it names, and itself.
        WorkClaim said;
        std::string what;
        if (LookAtWorkClaim(out, &said, &what) != ClaimPlace::Claim || said.encoded) return;
        EndFileClaim(out, said);
      } catch (const EStreamError&) {
        // The claim stays: recover OUT removes what is left.
      }
    }
  } sweep{request.out, static_cast<int>(edits.resized.size()), gd_tracks};
  try {
    WriteImage(layout, sectors, sheet, false, [&](const std::string& name) {
      return std::make_unique<TFileStreamMy>(name, OpenKind::CreateNew, rules);
    });
    // The edits and the convert work on the image beside OUT; these pairs set OUT's name against
    // the build's own names, with and without the folder, for the lines they print.
    const ToolOutput shown = output.Showing({{sheet, request.out},
                                             {bin, request.out},
                                             {BaseNameOf(sheet), BaseNameOf(request.out)},
                                             {BaseNameOf(bin), BaseNameOf(request.out)}});
    if (const int failed =
            RunEdits(edits, sheet, request.dir, request.out, !request.map.empty(), shown))
      return output.Fail(failed, request.out + " is not written: an edit of files/ was refused");
    // The map is on the disk at its new name before OUT takes its name.
    const auto write_map = [&] {
      TFileStreamMy map(NewNameOf(request.map), OpenKind::CreateNew, rules);
      WriteText(map, MapsOf(request.out, edits.resized.size()));
      map.Release();
    };
    if (map_claimed) {
      claim->New(request.map);
      write_map();
    }
    if (kind == ".bin") {
      // The edited BIN is OUT's bytes: it takes OUT's place as a convert's
      // file would, by the claim.
      claim->New(BaseNameOf(request.out));
      // Two renames instead of one: the finished BIN first takes OUT's new name, which the claim
      // has been told of, and only after Renaming does it replace OUT. Until then an existing OUT
      // is untouched.
      RenameFileOver(bin, NewNameOf(request.out));
      claim->Renaming();
      RenameFileOver(NewNameOf(request.out), request.out);
    } else {
      ConvertRequest convert;
      convert.in = sheet;
      convert.out = request.out;
      convert.quiet = true;
      // The flag is passed on for a .chd alone; the same DVD layout built as an .iso converts
      // without it.
      convert.dvd = layout.dvd && kind == ".chd";
      // The convert works under the claim this build already holds at OUT's name.
      convert.claim = claim.get();
      if (const int failed = ConvertImage(convert, shown)) return failed;
    }
    if (map_claimed) RenameFileOver(NewNameOf(request.map), request.map);
    // The image made for the edits goes only after OUT has taken its name, so a failure before
    // this point still has the claim and the sweep to deal with it.
    for (const std::string& name :
         BuildScratchNames(request.out, static_cast<int>(edits.resized.size()), gd_tracks))
      RemoveIfThere(name);
    // The claim outlasts the sync of the folder, so a stop in between still leaves recover
    // something to go by. The sweep is told it is done last of all, and an exception from any
    // earlier step still cleans up.
    SyncDirectory(FolderOf(request.out));
    claim->Remove();
    sweep.done = true;
    // A map in another folder, which the claim cannot name, comes last.
    if (!request.map.empty() && !map_claimed) {
      try {
        write_map();
        RenameFileOver(NewNameOf(request.map), request.map);
        SyncDirectory(FolderOf(request.map));
      } catch (const EStreamError& failure) {
        RemoveIfThere(NewNameOf(request.map));
        return output.Fail(kExitFailed, request.out + " is built, but its map " + request.map +
                                            " is not written: " + failure.what());
      }
    }
  } catch (const ELayoutError& failure) {
    return output.Fail(kExitBadInput, layout_name + ": " + failure.what() + "; nothing written");
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "build of " + request.out + " failed: " + failure.what() +
                                        FailedConvertWords(request.out));
  } catch (const nlohmann::ordered_json::exception& failure) {
    return output.Fail(kExitFailed, "build of " + request.out + " failed reading a map: " +
                                        failure.what() + "; nothing written");
  }
  output.Note(request.out + ": built from " + request.dir + ", " + tracks + "; " +
              std::to_string(edits.resized.size()) + " files of a new size, " +
              std::to_string(edits.new_files.size()) + " added, " +
              std::to_string(edits.removed.size()) + " removed");
  return kExitDone;
}

}  // namespace

int BuildImage(const BuildRequest& request, const ToolOutput& output) {
  const std::string layout_name = InFolder(request.dir, kLayoutName);
  // Tested before the layout is opened, so that a folder that is no dump gets a line of its own
  // rather than a failure to read.
  if (PathKindOf(layout_name) != PathKind::File)
    return output.Fail(kExitBadInput, request.dir +
                                          " has no layout.json: it is no dump, or one that did "
                                          "not finish; nothing written");
  const std::string kind = ExtensionOf(request.out);
  if (kind != ".cue" && kind != ".bin" && kind != ".iso" && kind != ".chd" && kind != ".gdi")
    return output.Fail(kExitBadInput,
                       "build writes a .cue (with its .bin), a .bin, an .iso, a .chd or a .gdi "
                       "(of a GD-ROM): " +
                           request.out + " is none of them");
  DumpLayout layout;
  try {
    layout = ParseLayout(ReadLayoutText(layout_name));
  } catch (const ELayoutError& failure) {
    return output.Fail(kExitBadInput, layout_name + ": " + failure.what() + "; nothing written");
  }
  // A GD-ROM goes with .gdi or .chd, any other disc with everything but .gdi. For a GD-ROM and
  // .chd the first test is true, but the second part lets it pass; for a plain disc and .gdi
  // nothing excuses the difference, so it is refused.
  if (layout.gd_rom != (kind == ".gdi") && !(layout.gd_rom && kind == ".chd"))
    return output.Fail(kExitBadInput, layout.gd_rom
                                          ? "a GD-ROM is built as a .gdi (a file a "
                                            "track) or a .chd: " +
                                                request.out + " is neither; nothing written"
                                          : "a .gdi holds a GD-ROM's tracks: " + request.dir +
                                                " is no GD-ROM's; nothing written");
  // A lone .bin has no sheet beside it to tell where further tracks begin.
  if (kind == ".bin" && layout.tracks.size() != 1)
    return output.Fail(kExitBadInput, "a .bin holds a disc of one track; this one has " +
                                          std::to_string(layout.tracks.size()) +
                                          ": build a .cue; nothing written");
  if (kind == ".iso" && layout.fs_blocks == 0)
    return output.Fail(kExitBadInput, "an .iso holds a data track's user data: " + request.dir +
                                          " has no data track; nothing written");
  LayoutSectors sectors(layout, request.dir);
  TreeEdits edits;
  try {
    // Comes before FindEdits, because the edits are worked out from the layout's names and sizes
    // and mean nothing if the sectors hold other records. Up to here and through both checks
    // nothing has been written.
    const std::string mismatch = LayoutMismatch(layout, sectors);
    if (!mismatch.empty())
      return output.Fail(kExitBadInput, layout_name + ": " + mismatch +
                                            " (records change through files/, not the layout); "
                                            "nothing written");
    const std::string refusal = FindEdits(layout, request.dir, &edits);
    if (!refusal.empty()) return output.Fail(kExitBadInput, refusal + "; nothing written");
  } catch (const ELayoutError& failure) {
    return output.Fail(kExitBadInput, layout_name + ": " + failure.what() + "; nothing written");
  } catch (const EIsoError& failure) {
    return output.Fail(kExitBadInput, layout_name +
                                          ": the file system its sectors make is damaged: " +
                                          failure.what() + "; nothing written");
  }
  // Done after the checks and before any image is written. The new content of these files reaches
  // the image later, through the replace that RunEdits makes for each.
  for (const LayoutFile* file : edits.resized) sectors.Forget(file->file);
  OpenRules rules;
  rules.refused = DumpFiles(layout, request.dir);
  const std::string tracks = TracksWords(layout);
  const progress::Scope progress_line("build", layout.sectors * layout.sector_size, true);
  // With nothing to edit (and no map to write), a .cue, a .bin, a .gdi or
  // the .iso of a BIN of 2048-byte sectors is written as it is made.
  const bool direct = !edits.any() && request.map.empty() &&
                      (kind == ".cue" || kind == ".bin" || kind == ".gdi" ||
                       (kind == ".iso" && layout.sector_size == 2048 && layout.tracks.size() == 1));
  if (direct) {
    try {
      NewFiles made(rules, request.out);
      WriteImage(layout, sectors, request.out, kind == ".bin" || kind == ".iso",
                 [&](const std::string& name) { return made.Create(name, false); });
      // Reached only when WriteImage has returned, with the sheet and all its data files released;
      // an exception skips it.
      made.Keep();
    } catch (const ELayoutError& failure) {
      return output.Fail(kExitBadInput, layout_name + ": " + failure.what() + "; nothing written");
    } catch (const EStreamError& failure) {
      return output.Fail(kExitFailed, "build of " + request.out + " failed: " + failure.what() +
                                          FailedConvertWords(request.out));
    }
    output.Note(request.out + ": built from " + request.dir + ", " + tracks);
    return kExitDone;
  }
  return BuildThroughEdits(request, layout, sectors, edits, rules, output);
}
