#include "disc/edit/recover.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "disc/edit/chd_edit.h"
#include "disc/edit/ecm_edit.h"
#include "disc/image/disc_error.h"
#include "disc/image/side_names.h"
#include "disc/journal/journal_gate.h"
#include "disc/journal/work_claim.h"
#include "disc/patch/patch_changes.h"
#include "io/file_system.h"

namespace {

int Stopped(const std::runtime_error& failure, const ToolOutput& output) {
  return output.Fail(kExitFailed, "recover stopped: " + std::string(failure.what()) +
                                      "; the journal is kept: run recover again");
}

// recover DIR: a dump into DIR that was stopped, ended by its claim.
int RecoverDump(const std::string& dir, const ToolOutput& output) {
  const std::string owner = DumpClaimOwner(dir);
  WorkClaim claim;
  std::string what;
  try {
    switch (LookAtWorkClaim(owner, &claim, &what)) {
      case ClaimPlace::Missing:
        output.Note("no stopped dump in " + dir + " (no " + WorkClaimName(owner) +
                    "): nothing to do");
        return kExitDone;
      case ClaimPlace::Other: return output.Fail(kExitBadInput, NotAClaimLine(owner, what));
      case ClaimPlace::Torn: RemoveWorkClaim(owner); break;
      case ClaimPlace::Claim: EndFileClaim(owner, claim); break;
    }
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "recover stopped: " + std::string(failure.what()) + "; " +
                                        WorkClaimName(owner) + " is kept: run recover again");
  }
  output.Note("removed the scratch files of a dump into " + dir + " that was stopped; " +
              (PathKindOf(owner) == PathKind::File
                   ? "its " + std::string(kLayoutName) + " is whole: the dump is done"
                   : "it holds no " + std::string(kLayoutName) +
                         ": it is no dump (remove it and dump again)"));
  return kExitDone;
}

}  // namespace

int RecoverImage(const std::string& image, const ToolOutput& output) {
  // A folder is a dump's.
  if (const PathKind kind = PathKindOf(image);
      kind == PathKind::Directory || kind == PathKind::EmptyDirectory)
    return RecoverDump(image, output);
  // An edit through decoded files (a CHD's, ECM files') ends by its claim:
  // the files it made are known by it, and the image's own are as they
  // were, or new, on the claim's word.
  WorkClaim claim;
  std::string what;
  try {
    switch (LookAtWorkClaim(image, &claim, &what)) {
      case ClaimPlace::Missing: break;
      case ClaimPlace::Other: return output.Fail(kExitBadInput, NotAClaimLine(image, what));
      case ClaimPlace::Torn:
        RemoveWorkClaim(image);
        output.Note("removed " + WorkClaimName(image) +
                    ", left by an edit stopped before it decoded a byte");
        break;
      case ClaimPlace::Claim:
        if (claim.kind == WorkClaim::Kind::Chd) {
          EndChdEdit(image, output);
        } else if (claim.kind == WorkClaim::Kind::Ecm) {
          EndEcmEdit(image, claim, output);
        } else {
          EndFileClaim(image, claim);
          output.Note(claim.encoded ? "the files of a run that was stopped after it wrote them "
                                      "have their names: " +
                                          image + " is new"
                                    : "removed what a run that was stopped made beside " + image +
                                          ", which is as it was");
        }
        return kExitDone;
    }
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "recover stopped: " + std::string(failure.what()) + "; " +
                                        WorkClaimName(image) + " is kept: run recover again");
  }
  std::optional<DiscLayout> swept;
  try {
    swept = ReadDiscLayout(image);
  } catch (const std::runtime_error&) {
    // What is wrong with the image is said below, where it matters.
  }
  // The files a patch may have been writing: the image's track files, or
  // the file itself where it is no disc image (patch takes any file).
  std::vector<std::string> patched;
  if (swept) {
    for (const Track& track : swept->tracks)
      if (track.coding == FileCoding::Plain) patched.push_back(track.file);
  } else if (PathKindOf(image) == PathKind::File) {
    patched.push_back(image);
  }
  try {
    // The scratch file of a patch that was stopped, known by its mark.
    for (const std::string& file : patched) {
      const std::string scratch = PatchScratchName(file);
      if (!IsPatchScratch(scratch)) continue;
      RemoveFileAt(scratch);
      output.Note("removed " + scratch + ", left by a patch that was stopped");
    }
  } catch (const EStreamError& failure) {
    return Stopped(failure, output);
  }
  const std::string journal = JournalName(image);
  // A journal that never took its name is an edit killed before it wrote a
  // byte of the image.
  try {
    const std::string fresh = NewJournalName(journal);
    if (LookAtJournal(fresh, &what) == JournalPlace::Journal) {
      RemoveFileAt(fresh);
      SyncDirectory(FolderOf(fresh));
      output.Note("removed " + fresh + ", the journal of an edit stopped before it wrote " + image);
    }
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "recover stopped: " + std::string(failure.what()));
  }
  switch (LookAtJournal(journal, &what)) {
    case JournalPlace::Missing:
      output.Note("no unfinished edit of " + image + " (no " + journal + "): nothing to do");
      return kExitDone;
    case JournalPlace::Other: return output.Fail(kExitBadInput, NotAJournalLine(journal, what));
    case JournalPlace::Journal: break;
  }
  // The files the edit wrote: those of the layout, or, when a kill left it
  // unreadable (a data file cut mid-sector by a long write, a volume that
  // declares sectors not yet written), the file the journal names beside the
  // image, as every container keeps its files.
  std::vector<Track> pieces;
  DiscLayout layout;
  bool from_journal = false;
  try {
    layout = ReadDiscLayoutFor(image, output, true);
    pieces = {layout.file_system};
    pieces.insert(pieces.end(), layout.more_file_system.begin(), layout.more_file_system.end());
  } catch (const EDiscError& failure) {
    if (failure.fault() != DiscFault::BadInput) throw;
    JournalIdentity named;
    try {
      if (CheckJournal(journal, &named) != JournalState::Complete) throw;
    } catch (const EStreamError&) {
      throw failure;
    }
    Track piece;
    piece.file =
        BaseNameOf(image) == named.data_file ? image : InFolder(FolderOf(image), named.data_file);
    pieces = {piece};
    from_journal = true;
  }
  // Locked before the journal is judged (see ReplaceFile).
  OpenRules rules;
  rules.regular_only = true;
  std::vector<std::unique_ptr<TFileStreamMy>> held;
  held.reserve(pieces.size());
  for (const Track& piece : pieces) {
    try {
      held.push_back(std::make_unique<TFileStreamMy>(piece.file, OpenKind::Read, rules));
    } catch (const EStreamError& failure) {
      if (failure.fault() != StreamFault::Open) throw;
      return output.Fail(kExitBadInput, CannotOpenLine(piece.file, failure.what()));
    }
  }
  JournalIdentity identity;
  JournalState state;
  std::optional<std::string> sheet;
  try {
    state = CheckJournal(journal, &identity, &sheet);
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "cannot read " + journal + ": " + failure.what());
  }
  if (state == JournalState::NotAJournal)
    return output.Fail(kExitBadInput, NotAJournalLine(journal, "a file"));
  const std::string damaged =
      journal + " is damaged: nothing changed (keep it and a copy of " + image + ")";
  // At its name a journal is whole: one cut short was damaged after the
  // image was written, and proves nothing.
  if (state != JournalState::Complete) return output.Fail(kExitBadInput, damaged);
  size_t which = 0;
  for (size_t p = 0; p < pieces.size(); ++p)
    if (BaseNameOf(pieces[p].file) == identity.data_file) which = p;
  const Track& placed = pieces[which];
  std::unique_ptr<TFileStreamMy>& data = held[which];
  // The journal must name this image as it is.  Without a layout there is no
  // sector 16 to compare: the file's name and a size between the two the
  // journal holds must do.
  // A sector 16 that a write cut short left torn: its end is still the
  // bytes the journal keeps of it, its start is not.
  const auto torn_sixteen = [&] {
    const int64_t size = SectorSizeOf(placed.mode);
    const int64_t at = placed.offset + kFingerprintSector * size;
    const std::optional<std::string> old = KeptBytes(journal, at, static_cast<size_t>(size));
    if (!old || data->Size() < at + size) return false;
    std::string now(static_cast<size_t>(size), '\0');
    data->SetPosition(at);
    data->ReadExact(now.data(), size);
    size_t same = 0;
    while (same < now.size() && now[now.size() - 1 - same] == (*old)[old->size() - 1 - same])
      ++same;
    return same > 0 && same < now.size();
  };
  const auto belongs = [&] {
    if (!from_journal) {
      const ImageState now = StateOf(placed, *data);
      return Matches(identity, now) || Matches(identity, now, torn_sixteen());
    }
    const auto [low, high] = std::minmax(identity.size_before, identity.size_after);
    const auto size = static_cast<uint64_t>(data->Size());
    return BaseNameOf(placed.file) == identity.data_file && size >= low && size <= high;
  };
  try {
    if (!belongs() || (sheet && !from_journal && layout.kind != ImageKind::CueSheet))
      return output.Fail(kExitBadInput,
                         journal + " belongs to another image than " + image + ": nothing changed");
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "cannot read " + placed.file + ": " + failure.what());
  }
  try {
    for (auto& file : held) file->Release();
    // The old sheet first: with it, the data file reads as a disc however far
    // the edit or the play-back came (the new one may place tracks past the
    // old file's end).
    // What a kill left of a new sheet goes: an edit that rewrites the sheet
    // (its journal keeps the old one) starts only with that name free.
    if (sheet && PathKindOf(NewSheetName(image)) == PathKind::File)
      RemoveFileAt(NewSheetName(image));
    if (sheet && (from_journal || *sheet != layout.sheet)) ReplaceSheet(image, *sheet);
    data = std::make_unique<TFileStreamMy>(placed.file, OpenKind::ReadWrite, rules);
    PlayBack(journal, *data);
    data->Release();
    RemoveFileAt(journal);
    SyncDirectory(FolderOf(journal));
  } catch (const EStreamError& failure) {
    return Stopped(failure, output);
  } catch (const EDiscError& failure) {
    return Stopped(failure, output);
  }
  output.Note(image + " is restored as it was before the edit");
  return kExitDone;
}
