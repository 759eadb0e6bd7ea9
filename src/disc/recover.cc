#include "disc/recover.h"

#include <memory>
#include <optional>

#include "disc/chd_edit.h"
#include "disc/ecm_edit.h"
#include "disc/journal_gate.h"
#include "io/file_system.h"

namespace {

int Stopped(const std::runtime_error& failure, const ToolOutput& output) {
  return output.Fail(kExitFailed, "recover stopped: " + std::string(failure.what()) +
                                      "; the journal is kept: run recover again");
}

}  // namespace

int RecoverImage(const std::string& image, const ToolOutput& output) {
  try {
    const DiscLayout held = ReadDiscLayout(image);
    if (HasEcmFile(held)) SweepEcmLeftovers(image, held, output);
    if (!held.tracks.empty() && held.tracks.front().coding == FileCoding::Chd)
      SweepChdLeftovers(image, output);
  } catch (const std::runtime_error&) {
    // What is wrong with the image is said below, where it matters.
  }
  const std::string journal = JournalName(image);
  std::string what;
  switch (LookAtJournal(journal, &what)) {
    case JournalPlace::Missing:
      output.Note("no unfinished edit of " + image + " (no " + journal + "): nothing to do");
      return kExitDone;
    case JournalPlace::Other: return output.Fail(kExitBadInput, NotAJournalLine(journal, what));
    case JournalPlace::Journal: break;
  }
  const DiscLayout layout = ReadDiscLayoutFor(image, output, true);
  // Locked before the journal is judged (see ReplaceFile).
  // Every file the file system spans; the journal says which one the edit wrote.
  std::vector<Track> pieces = {layout.file_system};
  pieces.insert(pieces.end(), layout.more_file_system.begin(), layout.more_file_system.end());
  OpenRules rules;
  rules.regular_only = true;
  std::vector<std::unique_ptr<TFileStreamMy>> held;
  held.reserve(pieces.size());
  for (const Track& piece : pieces)
    held.push_back(std::make_unique<TFileStreamMy>(piece.file, OpenKind::Read, rules));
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
  if (state == JournalState::Damaged)
    return output.Fail(
        kExitBadInput,
        journal + " is damaged: nothing changed (keep it and a copy of " + image + ")");
  size_t which = 0;
  for (size_t p = 0; p < pieces.size(); ++p)
    if (BaseNameOf(pieces[p].file) == identity.data_file) which = p;
  const Track& placed = pieces[which];
  std::unique_ptr<TFileStreamMy>& data = held[which];
  // A journal whose header was cut short was never finished, so the image
  // was not touched; any other must name this image as it is.
  if ((!identity.data_file.empty() && !Matches(identity, StateOf(placed, *data))) ||
      (sheet && layout.kind != ImageKind::CueSheet))
    return output.Fail(kExitBadInput,
                       journal + " belongs to another image than " + image + ": nothing changed");
  try {
    for (auto& file : held) file->Release();
    if (state == JournalState::Unfinished) {
      RemoveFileAt(journal);
      SyncDirectory(FolderOf(journal));
      output.Note("the edit had not begun to write " + image + ": it is as it was");
      return kExitDone;
    }
    // The old sheet first: with it, the data file reads as a disc however far
    // the edit or the play-back came (the new one may place tracks past the
    // old file's end).
    if (sheet && *sheet != layout.sheet) ReplaceSheet(image, *sheet);
    // What a kill left of a new sheet goes.
    if (PathKindOf(NewSheetName(image)) == PathKind::File) RemoveFileAt(NewSheetName(image));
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
