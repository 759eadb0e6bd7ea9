#include "disc/edit/chd_edit.h"

#include "disc/convert/convert.h"
#include "disc/convert/convert_steps.h"
#include "disc/image/chd_file.h"
#include "disc/image/disc_error.h"
#include "disc/image/side_names.h"
#include "disc/journal/journal.h"
#include "disc/journal/work_claim.h"
#include "disc/patch/patch_changes.h"
#include "io/file_identity.h"
#include "io/file_system.h"

namespace {

// The decoded sheet and BIN (a GD-ROM's: its track list and a file a
// track), and the new CHD before it takes the name.
std::string SheetOf(const std::string& image, bool gd_rom) {
  return image + (gd_rom ? ".zudrel.gdi" : ".zudrel.cue");
}
std::string BinOf(const std::string& image) { return image + ".zudrel.bin"; }
// Track `number` of `tracks` as the decode names it (convert's names, by
// the decoded sheet's stem).
std::string TrackFileOf(const std::string& image, int number, size_t tracks) {
  return TrackFileName(StemOf(SheetOf(image, true)), number, tracks);
}
// Track `number` in each spelling a disc of any size gives it: one digit,
// or two on a disc of ten tracks or more.
std::vector<std::string> TrackFilesOf(const std::string& image, int number) {
  std::vector<std::string> names = {TrackFileOf(image, number, 1)};
  if (number < 10) names.push_back(TrackFileOf(image, number, 10));
  return names;
}
std::string NewChdOf(const std::string& image) { return NewChdName(image); }

// What an edit of either kind may leave.
std::vector<std::string> Leftovers(const std::string& image) {
  std::vector<std::string> names = {
      JournalName(SheetOf(image, false)),
      SheetOf(image, false),
      BinOf(image),
      JournalName(SheetOf(image, true)),
      SheetOf(image, true),
      NewChdOf(image),
      PlainBinName(NewChdOf(image)),  // the BIN the new CHD is encoded of
      NewJournalName(JournalName(SheetOf(image, false))),
      NewJournalName(JournalName(SheetOf(image, true))),
      NewSheetName(SheetOf(image, false)),  // a grown edit's new sheet
      NewSheetName(SheetOf(image, true)),
      PatchScratchName(BinOf(image))};  // a patch's changes to the decoded BIN
  for (int number = 1; number <= 99; ++number)
    for (const std::string& name : TrackFilesOf(image, number)) names.push_back(name);
  // Each as the decode makes it, before it takes its name.
  const size_t made = names.size();
  for (size_t n = 0; n < made; ++n) names.push_back(NewNameOf(names[n]));
  return names;
}

void RemoveLeftovers(const std::string& image) {
  for (const std::string& name : Leftovers(image))
    if (PathKindOf(name) == PathKind::File) RemoveFileAt(name);
  SyncDirectory(FolderOf(image));
  RemoveWorkClaim(image);
}

// The names the user gave, in place of the decoded files' in what the edit
// says: the image's, for its sheet and the files it names.
ToolOutput ShowingImage(const std::string& image, bool gd_rom, const ToolOutput& output) {
  std::vector<std::pair<std::string, std::string>> names;
  for (int number = 99; number >= 1; --number)
    for (const std::string& name : TrackFilesOf(image, number))
      names.emplace_back(name, image + " (track " + std::to_string(number) + ")");
  names.emplace_back(SheetOf(image, gd_rom), image);
  names.emplace_back(BinOf(image), image);
  // The same by their base names (a line may name a file without its folder).
  const size_t paths = names.size();
  for (size_t n = 0; n < paths; ++n)
    names.emplace_back(BaseNameOf(names[n].first), BaseNameOf(names[n].second));
  return output.Showing(names);
}

}  // namespace

int EditThroughChd(const std::string& image, bool gd_rom, bool dry_run, const ToolOutput& output,
                   const std::function<int(const std::string&, const ToolOutput&)>& edit,
                   const std::string& child) {
  const std::string taken = TakenWorkLine(image, Leftovers(image), "it");
  if (!taken.empty()) return output.Fail(kExitBadInput, taken);
  FileId image_id, child_id;
  if (!child.empty() && FileIdOf(child, &child_id) && FileIdOf(image, &image_id) &&
      child_id == image_id)
    return output.Fail(kExitBadInput, "--child " + child + " is " + image +
                                          ": the child is a new file beside its parent; nothing "
                                          "changed");
  try {
    WorkClaim claim;
    claim.kind = WorkClaim::Kind::Chd;
    WriteWorkClaim(image, claim);
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "cannot write " + WorkClaimName(image) + ": " + failure.what() +
                                        "; nothing changed");
  }
  // Whatever the edit did to the decoded files goes: the CHD is as it was.
  const auto unchanged = [&](int status, const std::string& line) {
    try {
      RemoveLeftovers(image);
      if (!line.empty()) output.Note(line);
      return status;
    } catch (const EStreamError& failure) {
      if (!line.empty()) output.Note(line);
      return output.Fail(kExitFailed, "removing the files " + image + " was decoded to failed (" +
                                          failure.what() + "): " + image +
                                          " is unchanged; run zudrel-disc recover " + image +
                                          " to remove them");
    }
  };
  const std::string sheet = SheetOf(image, gd_rom);
  // The CHD is read once to decode it; the prints of its hunks tell the
  // encode which it may take as they are.
  std::unique_ptr<ChdImage> old;
  ConvertRequest decode;
  decode.in = image;
  decode.out = sheet;
  decode.quiet = true;
  decode.keep_source = &old;
  // Only the new CHD needs to reach the disk: the old one stays until it
  // takes its name.
  decode.scratch = true;
  struct ForgetScratch {
    ~ForgetScratch() { ForgetScratchFiles(); }
  } forget;
  try {
    if (const int failed = ConvertImage(decode, output))
      return unchanged(failed, image + " is unchanged");
  } catch (const std::runtime_error&) {
    // The CHD's own fault is the line to give; what it was decoded to goes.
    unchanged(kExitDone, "");
    throw;
  }
  const ToolOutput shown = ShowingImage(image, gd_rom, output);
  // What it decoded: the BIN (or track files) the CHD reads as.
  if (!dry_run && old)
    output.Note(image + " is a CHD: the edit decodes " + std::to_string(old->Size()) +
                " bytes and compresses again the hunks it changes");
  const int status = edit(sheet, shown);
  if (status != kExitDone || dry_run)
    return unchanged(status, status != kExitDone ? image +
                                                       " is unchanged: the edit ran on its "
                                                       "decoded BIN, now removed"
                                                 : "");
  bool renamed = false;
  try {
    ConvertRequest encode;
    encode.in = sheet;
    encode.out = NewChdOf(image);
    encode.quiet = true;
    encode.claimed = true;  // by the edit's claim
    // The new CHD takes the hunks the edit left as they are from the old one
    // (where its hunks are of the size written).  A child stays a child of
    // its parent; a new child is one of the old CHD.
    encode.dvd = old && old->dvd();
    encode.reuse = old.get();
    encode.parent = !child.empty() ? old.get() : old ? old->parent() : nullptr;
    const int failed = ConvertImage(encode, shown);
    if (old) old->file().Release();
    if (failed) return unchanged(failed, image + " is unchanged");
    // Neither the CHD nor a parent of it is written over.
    for (ChdImage* up = old.get(); up && FileIdOf(child, &child_id); up = up->parent())
      if (up->file().id() == child_id)
        return unchanged(kExitBadInput, child + " is " + (up == old.get() ? "" : "a parent of ") +
                                            image + ": the child is a new file; nothing changed");
    RenameFileOver(NewChdOf(image), child.empty() ? image : child);
    renamed = true;
    SyncDirectory(FolderOf(image));
    if (!child.empty() && FolderOf(child) != FolderOf(image)) SyncDirectory(FolderOf(child));
    RemoveLeftovers(image);
    if (!child.empty()) output.Note(child + ": the edit, a child of " + image + " (unchanged)");
  } catch (const EDiscError& failure) {
    return unchanged(kExitBadInput, image + ": " + failure.what() + ": the edit is not written, " +
                                        image + " is unchanged");
  } catch (const EStreamError& failure) {
    if (!renamed)
      return unchanged(kExitFailed,
                       "writing the edited CHD failed: " + std::string(failure.what()) + "; " +
                           image + " is unchanged");
    return output.Fail(kExitFailed, "after the edited CHD took the name " + image + ": " +
                                        failure.what() + "; " + image +
                                        " is edited, but run zudrel-disc recover " + image +
                                        " to remove the files it was decoded to");
  }
  return kExitDone;
}

void EndChdEdit(const std::string& image, const ToolOutput& output) {
  RemoveLeftovers(image);
  output.Note("removed the files " + image + " was decoded to by an edit that was stopped");
}
