/*
 * Copies files out of an image's ISO file system, either one to a file or the output, or the whole
 * tree into a folder. Both ways pass the journal gate first, then read the layout, open the data
 * track for reading and ask ModeRefusal about a file before a byte of it is written. One file's
 * refusal ends ExtractFile, while ExtractAll notes it, goes on and tells of the skipped ones in
 * its exit status.
 */
#include "disc/extract.h"

#include <memory>

#include "disc/replace.h"
#include "io/file_system.h"
#include "ls/file_paths.h"
#include "ls/file_search.h"

namespace {

// Writes the file's bytes to `stream`.
void WriteTo(DataTrack& track, const std::vector<IsoFile>& extents, DataMode mode,
             TFileStreamMy& stream) {
  ReadFileData(track, extents, mode, [&](const uint8_t* bytes, size_t size) {
    stream.WriteExact(bytes, static_cast<int64_t>(size));
  });
}

// The path's names one by one ("/A/B" gives "A", "B").
std::vector<std::string> Components(const std::string& path) {
  // Starts at 1 to pass the leading slash. A path that ends in a slash gives an empty last name:
  // for "/A/", `at` reaches 3, the path's size, and substr returns "".
  std::vector<std::string> names;
  size_t at = 1;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    names.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return names;
}

}  // namespace

int ExtractFile(const ExtractRequest& request, const ToolOutput& output) {
  if (const int refused = RefuseUnfinishedReplace(request.image, output)) return refused;
  const DiscLayout layout = ReadDiscLayout(request.image);
  DataTrack track(layout.file_system, false);
  const FoundFile found = FindIsoFile(track, {request.names, false}, request.path);
  if (found.outcome == FindOutcome::NotFound) return output.Fail(kExitNotFound, found.message);
  if (found.outcome == FindOutcome::Ambiguous) return output.Fail(kExitBadInput, found.message);
  // A file may have several extents; the first one speaks for its path, form and link target.
  const std::string shown = Abridged(ShownPath(found.extents.front().path, false));
  if (found.extents.front().form == FileForm::Link)
    return output.Fail(kExitBadInput, shown + " is a symbolic link (to " +
                                          Abridged(found.extents.front().link_target) +
                                          "): extract its target");
  const FileSectors sectors = ExamineSectors(track, found.extents);
  const std::string refusal = ModeRefusal(track, found.extents, sectors, request.mode);
  if (!refusal.empty()) return output.Fail(kExitBadInput, shown + ": " + refusal);
  if (request.out.empty() || request.out == "-") {
    bool lost = false;
    ReadFileData(track, found.extents, request.mode, [&](const uint8_t* bytes, size_t size) {
      // Once a report fails, `lost` short-circuits the later ones: the rest of the file is still
      // read but no longer sent, and the loss is told once, after the loop.
      lost = lost || !output.Report(std::string(reinterpret_cast<const char*>(bytes), size));
    });
    return lost ? output.ReportLost() : kExitDone;
  }
  OpenRules rules;
  // The open data file is refused as the output by its id, so that creating `out` cannot overwrite
  // the very sectors being read.
  rules.refused.push_back(track.stream().id());
  std::unique_ptr<TFileStreamMy> out;
  try {
    out = std::make_unique<TFileStreamMy>(request.out, OpenKind::Create, rules);
  } catch (const EStreamError& failure) {
    return output.Fail(kExitBadInput, "cannot create " + request.out + ": " + failure.what());
  }
  WriteTo(track, found.extents, request.mode, *out);
  out->Release();
  return kExitDone;
}

int ExtractAll(const ExtractRequest& request, const ToolOutput& output) {
  if (const int refused = RefuseUnfinishedReplace(request.image, output)) return refused;
  const DiscLayout layout = ReadDiscLayout(request.image);
  DataTrack track(layout.file_system, false);
  const std::string& root = request.folder;
  switch (PathKindOf(root)) {
    // The root is made or found empty before the listing starts, so a name met later as already
    // there came from this run or from outside it, not from older contents.
    case PathKind::Missing: MakeNewDirectory(root); break;
    case PathKind::EmptyDirectory: break;
    default: return output.Fail(kExitBadInput, root + " must be a new or an empty folder");
  }
  // Files of an image can share sectors, so a small image can list far more bytes than it holds. A
  // track of 1000 sectors of 2048 bytes allows kMaxExtractFactor times 2,048,000 bytes in all.
  const int64_t budget = kMaxExtractFactor * track.sectors() * track.sector_size();
  int64_t written = 0;
  int skipped = 0;
  std::vector<std::string> skipped_folders;  // "/A/" of folders not created
  bool over_budget = false;
  ListIsoFiles(track, {request.names, true}, [&](const std::vector<IsoFile>& extents) {
    const IsoFile& entry = extents.front();
    // Names as the listing shows them: without their version.
    const std::string shown = ShownPath(entry.path, false);
    // The closing slash keeps the match to whole names: "/A/" covers "/A/B" but not "/AB". What
    // lies in a skipped folder is passed over in silence and not counted; only the folder itself
    // is. This needs the folder to be listed before its contents.
    for (const std::string& folder : skipped_folders)
      if (shown.compare(0, folder.size(), folder) == 0) return true;
    const std::vector<std::string> names = Components(shown);
    // Checking the last name is enough: the folders above it had their own turn, and a refused one
    // is in `skipped_folders`.
    if (!NameFitsPlatform(names.back())) {
      output.Note(Abridged(shown) + ": this system cannot hold the name " + Abridged(names.back()) +
                  "; skipped");
      ++skipped;
      if (entry.form == FileForm::Directory) skipped_folders.push_back(shown + "/");
      return true;
    }
    // `shown` begins with a slash, so root "out" and "/A/B" join as "out/A/B".
    const std::string target = root + shown;
    // A name that is there already (two versions of one name, one name in
    // two letter cases where the system ignores case) is never written.
    auto refused = [&](const EStreamError& failure) {
      output.Note(Abridged(shown) + ": " + failure.what() + "; skipped");
      ++skipped;
      if (entry.form == FileForm::Directory) skipped_folders.push_back(shown + "/");
      return true;
    };
    if (entry.form == FileForm::Directory) {
      try {
        MakeNewDirectory(target);
      } catch (const EStreamError& failure) {
        // Only a failure to open is taken as a skipped entry; any other stream fault ends the
        // whole run.
        if (failure.fault() != StreamFault::Open) throw;
        return refused(failure);
      }
      return true;
    }
    if (entry.form == FileForm::Link) {
      // A link is noted but not added to `skipped`, so links alone leave the exit status at done.
      output.Note(Abridged(shown) + ": a symbolic link (to " + Abridged(entry.link_target) +
                  "), not extracted");
      return true;
    }
    const FileSectors sectors = ExamineSectors(track, extents);
    const std::string refusal = ModeRefusal(track, extents, sectors, request.mode);
    if (!refusal.empty()) {
      output.Note(Abridged(shown) + ": " + refusal + "; skipped");
      ++skipped;
      return true;
    }
    // Counted before the file is created, so the one that crosses the budget is never begun, while
    // those already written stay. A total equal to the budget still passes.
    written += FileDataSize(track, extents, request.mode);
    if (written > budget) {
      over_budget = true;
      return false;
    }
    std::unique_ptr<TFileStreamMy> out;
    try {
      out = std::make_unique<TFileStreamMy>(target, OpenKind::CreateNew);
    } catch (const EStreamError& failure) {
      if (failure.fault() != StreamFault::Open) throw;
      return refused(failure);
    }
    WriteTo(track, extents, request.mode, *out);
    out->Release();
    return true;
  });
  // Checked before `skipped`, as a listing cut short outweighs single files left out.
  if (over_budget)
    return output.Fail(kExitBadInput, "the files add up to more than " +
                                          std::to_string(kMaxExtractFactor) +
                                          " times the data track (its files share their sectors): "
                                          "stopped");
  if (skipped > 0)
    return output.Fail(kExitNotFound,
                       std::to_string(skipped) + " files or folders were not extracted");
  return kExitDone;
}
