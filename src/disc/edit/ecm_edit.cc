#include "disc/edit/ecm_edit.h"

#include <vector>

#include "disc/image/ecm_file.h"
#include "disc/image/side_names.h"
#include "disc/journal/journal.h"
#include "disc/journal/journal_gate.h"
#include "io/file_system.h"

namespace {

// ECM + ".zudrel-new": the encoded bytes before they replace it.
std::string NewEcmName(const std::string& ecm) { return NewNameOf(ecm); }

// The BIN the ECM file `ecm` is decoded to while an edit runs: beside a
// sheet the FILE's own name ("game.bin" for "game.bin.ecm"), which the
// sheet then reads in the ECM file's stead; else ECM + ".zudrel-bin".
std::string DecodedBinName(bool beside_sheet, const std::string& ecm) {
  return beside_sheet ? StemOf(ecm) : PlainBinName(ecm);
}

// The distinct ECM files of the layout, in track order.
std::vector<std::string> EcmFiles(const DiscLayout& layout) {
  std::vector<std::string> files;
  for (const Track& track : layout.tracks)
    if (track.coding == FileCoding::Ecm && (files.empty() || files.back() != track.file))
      files.push_back(track.file);
  return files;
}

// The names an edit through the BINs of `ecm_files` makes: each BIN, its
// journal (a lone ECM file's edit runs on its BIN) and its new ECM file;
// beside a sheet, the sheet's journal and new sheet.
std::vector<std::string> ScratchNames(const std::string& image, bool beside_sheet,
                                      const std::vector<std::string>& ecm_files) {
  std::vector<std::string> names;
  for (const std::string& ecm : ecm_files) {
    const std::string bin = DecodedBinName(beside_sheet, ecm);
    names.insert(names.end(),
                 {bin, NewEcmName(ecm), JournalName(bin), NewJournalName(JournalName(bin))});
  }
  if (beside_sheet)
    names.insert(names.end(),
                 {JournalName(image), NewJournalName(JournalName(image)), NewSheetName(image)});
  return names;
}

std::vector<std::string> InImageFolder(const std::string& image,
                                       const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(InFolder(FolderOf(image), name));
  return paths;
}

// Removes every scratch file of the claim's run that is there.
void RemoveScratch(const std::string& image, const WorkClaim& claim) {
  for (const std::string& name :
       ScratchNames(image, claim.sheet.has_value(), InImageFolder(image, claim.ecm_files)))
    if (PathKindOf(name) == PathKind::File) RemoveFileAt(name);
  SyncDirectory(FolderOf(image));
}

// Undoes the claim's run: the old sheet back, everything it made gone.
void UndoEcmEdit(const std::string& image, const WorkClaim& claim) {
  // A new sheet a kill left is the run's: the edit starts only with its
  // name free.
  if (claim.sheet && PathKindOf(NewSheetName(image)) == PathKind::File)
    RemoveFileAt(NewSheetName(image));
  if (claim.sheet) ReplaceSheet(image, *claim.sheet);
  RemoveScratch(image, claim);
  RemoveWorkClaim(image);
}

// Finishes the claim's run: every new ECM file still at its new name takes
// the old one's.
void FinishEcmEdit(const std::string& image, const WorkClaim& claim) {
  for (const std::string& ecm : InImageFolder(image, claim.ecm_files))
    if (PathKindOf(NewEcmName(ecm)) == PathKind::File) RenameFileOver(NewEcmName(ecm), ecm);
  SyncDirectory(FolderOf(image));
  RemoveScratch(image, claim);
  RemoveWorkClaim(image);
}

// The sector size the BIN of `ecm` has: its first track's.
int SectorSizeIn(const DiscLayout& layout, const std::string& ecm) {
  for (const Track& track : layout.tracks)
    if (track.file == ecm) return SectorSizeOf(track.mode);
  return 0;
}

}  // namespace

int EditThroughBin(const std::string& image, const DiscLayout& layout, bool dry_run,
                   const ToolOutput& output,
                   const std::function<int(const std::string&, const ToolOutput&)>& edit) {
  const std::vector<std::string> files = EcmFiles(layout);
  const bool beside_sheet = layout.kind == ImageKind::CueSheet;
  // An unfinished edit of the sheet is recover's, not a name to move away.
  if (const int refused = RefuseUnfinishedReplace(image, output)) return refused;
  const std::string taken =
      TakenWorkLine(image, ScratchNames(image, beside_sheet, files), "its ECM files");
  if (!taken.empty()) return output.Fail(kExitBadInput, taken);
  WorkClaim claim;
  claim.kind = WorkClaim::Kind::Ecm;
  for (const std::string& ecm : files) claim.ecm_files.push_back(BaseNameOf(ecm));
  if (beside_sheet) claim.sheet = layout.sheet;
  // Undone after a failure: the old image, or a line that says recover
  // ends it (the claim kept).
  const auto undo = [&](int status, const std::string& line) {
    try {
      UndoEcmEdit(image, claim);
      return output.Fail(status, line + "; nothing changed");
    } catch (const EStreamError& failure) {
      return output.Fail(status == kExitBadInput ? kExitFailed : status,
                         line + "; removing the decoded files failed too (" + failure.what() +
                             "): run zudrel-disc recover " + image +
                             ", which leaves the old image");
    }
  };
  int64_t bytes = 0;
  try {
    WriteWorkClaim(image, claim);
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "cannot write " + WorkClaimName(image) + ": " + failure.what() +
                                        "; nothing changed");
  }
  try {
    for (const std::string& ecm : files) {
      OpenRules rules;
      rules.regular_only = true;
      EcmImage source(std::make_unique<TFileStreamMy>(ecm, OpenKind::Read, rules), ecm);
      TFileStreamMy out(DecodedBinName(beside_sheet, ecm), OpenKind::CreateNew);
      std::vector<uint8_t> buffer(size_t{1} << 20);
      for (int64_t at = 0; at < source.Size();) {
        const int64_t n =
            std::min<int64_t>(source.Size() - at, static_cast<int64_t>(buffer.size()));
        source.Read(at, n, buffer.data());
        out.WriteExact(buffer.data(), n);
        at += n;
      }
      out.Release();
      bytes += source.Size();
      if (!source.CheckAll())
        return undo(kExitBadInput,
                    ecm + ": its bytes do not give the EDC it ends with: the file is damaged");
      source.file().Release();
    }
  } catch (const EStreamError& failure) {
    return undo(kExitFailed,
                "decoding the ECM files of " + image + " failed: " + std::string(failure.what()));
  } catch (const EDiscError& failure) {
    return undo(kExitBadInput, failure.what());
  }
  if (!dry_run)
    output.Note(image + " is held in ECM: the edit decodes " + std::to_string(bytes) +
                " bytes and encodes them again");
  const std::string target = beside_sheet ? image : DecodedBinName(false, files.front());
  const int status = edit(target, output.Showing({{target, image}}));
  if (status != kExitDone || dry_run) {
    try {
      UndoEcmEdit(image, claim);
      if (status != kExitDone)
        output.Note(image + " is unchanged: the edit ran on its decoded BIN, now removed");
    } catch (const EStreamError& failure) {
      return output.Fail(kExitFailed,
                         "removing the decoded files of " + image + " failed: " + failure.what() +
                             ": run zudrel-disc recover " + image + ", which leaves the old image");
    }
    return status;
  }
  try {
    for (const std::string& ecm : files) {
      OpenRules rules;
      rules.regular_only = true;
      FileBytes plain(std::make_unique<TFileStreamMy>(DecodedBinName(beside_sheet, ecm),
                                                      OpenKind::Read, rules));
      TFileStreamMy out(NewEcmName(ecm), OpenKind::CreateNew);
      EncodeEcm(plain, SectorSizeIn(layout, ecm), out);
      out.Release();
      plain.file().Release();
    }
    SyncDirectory(FolderOf(image));
  } catch (const EStreamError& failure) {
    return undo(kExitFailed,
                "encoding the edited image as ECM failed: " + std::string(failure.what()));
  }
  try {
    // From here on recover finishes the edit rather than undo it.
    MarkEncoded(image);
  } catch (const EStreamError& failure) {
    return undo(kExitFailed, "cannot write " + WorkClaimName(image) + ": " + failure.what());
  }
  try {
    FinishEcmEdit(image, claim);
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "putting the new ECM files of " + image + " in place failed: " +
                                        failure.what() + ": run zudrel-disc recover " + image +
                                        ", which leaves the edited image");
  }
  return kExitDone;
}

void EndEcmEdit(const std::string& image, const WorkClaim& claim, const ToolOutput& output) {
  if (claim.encoded) {
    FinishEcmEdit(image, claim);
    output.Note("the edit of " + image +
                " that was stopped is finished: its new ECM files are in place");
  } else {
    UndoEcmEdit(image, claim);
    output.Note(image + " is restored as it was before the edit (its ECM files were not " +
                "written yet)");
  }
}
