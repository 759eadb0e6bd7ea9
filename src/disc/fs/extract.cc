#include "disc/fs/extract.h"

#include <map>
#include <memory>
#include <utility>

#include "disc/fs/given_names.h"
#include "disc/journal/journal.h"
#include "disc/journal/journal_gate.h"
#include "io/file_system.h"
#include "io/progress.h"
#include "ls/file_paths.h"
#include "ls/file_search.h"
#include "ls/volume_areas.h"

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
  const DiscLayout layout = ReadDiscLayoutFor(request.image, output, true);
  DataTrack track(layout, false);
  if (const int refused = RefuseUnfinishedReplace(request.image, output)) return refused;
  const FoundFile found = FindByGivenName(track, {request.names, false}, request.path, output);
  if (found.outcome == FindOutcome::NotFound) {
    // A directory is no file to extract, but it is there.
    std::string directory;
    ListIsoFiles(track, {request.names, true}, [&](const std::vector<IsoFile>& extents) {
      if (extents.front().form == FileForm::Directory &&
          PathMatches(request.path, extents.front().path))
        directory = extents.front().path;
      return directory.empty();
    });
    if (!directory.empty())
      return output.Fail(kExitBadInput, Abridged(directory) +
                                            " is a directory: extract --all DIR gives its files");
    return output.Fail(kExitNotFound, found.message);
  }
  if (found.outcome == FindOutcome::Ambiguous) return output.Fail(kExitBadInput, found.message);
  const std::string shown = Abridged(ShownPath(found.extents.front().path, false));
  if (found.extents.front().form == FileForm::Link)
    return output.Fail(kExitBadInput, shown + " is a symbolic link (to " +
                                          Abridged(found.extents.front().link_target) +
                                          "): extract its target");
  if (found.extents.front().form == FileForm::Device)
    return output.Fail(kExitBadInput, shown + " is a device: it has no bytes on the disc");
  // Extents that repeat sectors, or lie over the file system's own, would
  // make the output unbounded or meaningless: nothing is written.  Those
  // that pass hold each sector of the track once at most, well within the
  // budget of --all.
  if (const std::string fault = ExtentsFault(found.extents, ListVolumeAreas(track)); !fault.empty())
    return output.Fail(kExitBadInput, shown + ": " + fault + ": the image is damaged");
  const FileSectors sectors = ExamineSectors(track, found.extents);
  const std::string refusal = ModeRefusal(track, found.extents, sectors, request.mode);
  if (!refusal.empty()) return output.Fail(kExitBadInput, shown + ": " + refusal);
  if (request.out.empty() || request.out == "-") {
    bool lost = false;
    ReadFileData(track, found.extents, request.mode, [&](const uint8_t* bytes, size_t size) {
      lost = lost || !output.Report(std::string(reinterpret_cast<const char*>(bytes), size));
    });
    return lost ? output.ReportLost() : kExitDone;
  }
  if (NamesJournalOf(request.out, request.image))
    return output.Fail(kExitBadInput, JournalPlaceLine(request.out, request.image));
  OpenRules rules;
  rules.refused = FilesOfImage(request.image, layout);
  FileId out_id;
  if (FileIdOf(request.out, &out_id) &&
      std::find(rules.refused.begin(), rules.refused.end(), out_id) != rules.refused.end())
    return output.Fail(kExitBadInput, request.out + " is a file of the image " + request.image +
                                          ": it is not overwritten");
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

// The target a link at `shown` (a path from DIR's root) is made with:
// relative, of plain names, and inside DIR from where the link is, so that
// nothing the tree holds points out of it.  Empty, with *why, for one that
// is not.
std::string TargetInside(const std::string& shown, const std::string& target, std::string* why) {
  if (target.empty() || target.find('\\') != std::string::npos) {
    *why = "not a plain path";
    return {};
  }
  if (target[0] == '/') {
    *why = "a path from the root, outside DIR";
    return {};
  }
  int64_t depth = static_cast<int64_t>(Components(shown).size()) - 1;
  for (const std::string& part : Components("/" + target)) {
    if (part.empty() || part == ".") continue;
    depth += part == ".." ? -1 : 1;
    if (depth < 0) {
      *why = "a path outside DIR";
      return {};
    }
  }
  return target;
}

int ExtractAll(const ExtractRequest& request, const ToolOutput& output) {
  const DiscLayout layout = ReadDiscLayoutFor(request.image, output, true);
  DataTrack track(layout, false);
  if (const int refused = RefuseUnfinishedReplace(request.image, output)) return refused;
  const std::string& root = request.folder;
  if (NamesJournalOf(root, request.image))
    return output.Fail(kExitBadInput, JournalPlaceLine(root, request.image));
  switch (PathKindOf(root)) {
    case PathKind::Missing: MakeNewDirectory(root); break;
    case PathKind::EmptyDirectory: break;
    default: return output.Fail(kExitBadInput, root + " must be a new or an empty folder");
  }
  const std::vector<VolumeArea> areas = ListVolumeAreas(track);
  const progress::Scope progress_line("extract", track.sectors() * track.sector_size(), true);
  // The work is bounded by the image, whatever its records say: each extent
  // is examined once however many records point at it, and the bytes
  // examined count against the budget as the bytes written do.
  const int64_t budget = kMaxExtractFactor * track.sectors() * track.sector_size();
  int64_t spent = 0;
  std::map<std::pair<int64_t, int64_t>, FileSectors> examined;  // by first LBA and size
  FileDataReader reader;
  int skipped = 0;
  std::vector<std::string> skipped_folders;  // "/A/" of folders not created
  bool over_budget = false;
  ListIsoFiles(track, {request.names, true}, [&](const std::vector<IsoFile>& extents) {
    const IsoFile& entry = extents.front();
    // Names as the listing shows them: without their version.
    const std::string shown = ShownPath(entry.path, false);
    for (const std::string& folder : skipped_folders)
      if (shown.compare(0, folder.size(), folder) == 0) return true;
    const std::vector<std::string> names = Components(shown);
    if (!NameFitsPlatform(names.back())) {
      output.Note(Abridged(shown) + ": this system cannot hold the name " + Abridged(names.back()) +
                  "; skipped");
      ++skipped;
      if (entry.form == FileForm::Directory) skipped_folders.push_back(shown + "/");
      return true;
    }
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
        if (failure.fault() != StreamFault::Open) throw;
        return refused(failure);
      }
      return true;
    }
    if (entry.form == FileForm::Link) {
      // Made as a link, never followed; a target that leaves DIR is not.
      const std::string about =
          Abridged(shown) + ": a symbolic link (to " + Abridged(entry.link_target) + "), not made";
      std::string why;
      const std::string to = TargetInside(shown, entry.link_target, &why);
      if (to.empty()) {
        output.Note(about + ": its target is " + why);
        return true;
      }
      try {
        MakeSymbolicLink(to, target);
      } catch (const EStreamError& failure) {
        if (failure.fault() != StreamFault::Open) throw;
        output.Note(about + ": " + failure.what());
      }
      return true;
    }
    if (entry.form == FileForm::Device) {
      output.Note(Abridged(shown) + ": a device, which has no bytes on the disc: not extracted");
      return true;
    }
    auto skip = [&](const std::string& why) {
      output.Note(Abridged(shown) + ": " + why + "; skipped");
      ++skipped;
      return true;
    };
    if (const std::string fault = ExtentsFault(extents, areas); !fault.empty())
      return skip(fault + ": the image is damaged");
    // The one extent of a file in a raw track, seen for the first time, is
    // examined as its bytes are read, in one pass; every other is examined
    // first (a 2048-byte track's sectors have nothing to read for it), and
    // what an extent was found to be is kept for the records that share it.
    const bool one_pass =
        track.sector_size() != kIsoBlockSize && extents.size() == 1 &&
        examined.find({extents.front().lba, extents.front().size}) == examined.end();
    FileSectors sectors;
    for (const IsoFile& extent : extents) {
      auto [known, added] = examined.try_emplace({extent.lba, extent.size});
      if (added) {
        spent += SectorsOf(extent) * track.sector_size();
        if (spent > budget) {
          over_budget = true;
          return false;
        }
        if (!one_pass) known->second = ExamineExtent(track, extent);
      }
      AddSectors(&sectors, known->second);
    }
    if (const std::string refusal = ModeRefusal(track, extents, sectors, request.mode);
        !one_pass && !refusal.empty())
      return skip(refusal);
    spent += FileDataSize(track, extents, request.mode);
    if (spent > budget) {
      over_budget = true;
      return false;
    }
    // The files are new copies of an image that stays as it is: they are
    // put on the disk together at the end rather than one by one.
    OpenRules rules;
    rules.flush_later = true;
    rules.lock_while_open = true;  // one descriptor at a time, however many files
    std::unique_ptr<TFileStreamMy> out;
    try {
      out = std::make_unique<TFileStreamMy>(target, OpenKind::CreateNew, rules);
    } catch (const EStreamError& failure) {
      if (failure.fault() != StreamFault::Open) throw;
      return refused(failure);
    }
    FileSectors seen;
    reader.ReadPieces(
        track, extents, request.mode,
        [&](BytePiece* pieces, int count) { out->WriteGather(pieces, count); },
        one_pass ? &seen : nullptr);
    out->Release();
    if (one_pass) examined[{extents.front().lba, extents.front().size}] = seen;
    if (const std::string refusal = ModeRefusal(track, extents, seen, request.mode);
        one_pass && !refusal.empty()) {
      // The file was made for nothing: its sectors' forms refuse the mode.
      RemoveFileAt(target);
      return skip(refusal);
    }
    progress::Step(FileDataSize(track, extents, request.mode));
    return true;
  });
  SyncFileSystemOf(root);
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
