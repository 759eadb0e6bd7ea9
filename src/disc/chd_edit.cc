#include "disc/chd_edit.h"

#include "disc/chd_file.h"
#include "disc/convert.h"
#include "disc/disc_error.h"
#include "disc/journal.h"
#include "disc/patch_changes.h"
#include "io/file_system.h"

namespace {

// The decoded sheet and BIN (a GD-ROM's: its track list and a file a
// track), and the new CHD before it takes the name.
std::string SheetOf(const std::string& image, bool gd_rom) {
  return image + (gd_rom ? ".zudrel.gdi" : ".zudrel.cue");
}
std::string BinOf(const std::string& image) { return image + ".zudrel.bin"; }
std::string TrackFileOf(const std::string& image, int number) {
  return image + ".zudrel (Track " + std::to_string(number) + ").bin";
}
std::string NewChdOf(const std::string& image) { return image + ".zudrel-new.chd"; }

// What an edit of either kind may leave.
std::vector<std::string> Leftovers(const std::string& image) {
  std::vector<std::string> names = {
      JournalName(SheetOf(image, false)),
      SheetOf(image, false),
      BinOf(image),
      JournalName(SheetOf(image, true)),
      SheetOf(image, true),
      NewChdOf(image),
      NewChdOf(image) + ".zudrel-bin",  // the BIN the new CHD is encoded of
      NewJournalName(JournalName(SheetOf(image, false))),
      NewJournalName(JournalName(SheetOf(image, true))),
      PatchScratchName(BinOf(image))};  // a patch's changes to the decoded BIN
  for (int number = 1; number <= 99; ++number) names.push_back(TrackFileOf(image, number));
  // Each as the decode makes it, before it takes its name.
  const size_t made = names.size();
  for (size_t n = 0; n < made; ++n) names.push_back(names[n] + ".zudrel-new");
  return names;
}

void RemoveLeftovers(const std::string& image) {
  for (const std::string& name : Leftovers(image))
    if (PathKindOf(name) == PathKind::File) RemoveFileAt(name);
  SyncDirectory(FolderOf(image));
}

}  // namespace

int EditThroughChd(const std::string& image, bool gd_rom, bool dry_run, const ToolOutput& output,
                   const std::function<int(const std::string&)>& edit) {
  for (const std::string& name : Leftovers(image))
    if (PathKindOf(name) != PathKind::Missing)
      return output.Fail(kExitBadInput, name + " is there, beside " + image +
                                            " (left by an edit that was stopped?): remove it, "
                                            "or run zudrel-disc recover " +
                                            image);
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
  if (const int failed = ConvertImage(decode, output)) return failed;
  const int status = [&] {
    // What it decoded: the BIN (or track files) the CHD reads as.
    if (!dry_run && old)
      output.Note(image + " is a CHD: the edit decodes " + std::to_string(old->Size()) +
                  " bytes and compresses again the hunks it changes");
    return edit(sheet);
  }();
  try {
    if (status != kExitDone || dry_run) {
      RemoveLeftovers(image);
      if (status != kExitDone)
        output.Note(image + " is unchanged: the edit ran on its decoded BIN, now removed");
      return status;
    }
    ConvertRequest encode;
    encode.in = sheet;
    encode.out = NewChdOf(image);
    encode.quiet = true;
    // The new CHD takes the hunks the edit left as they are from the old one
    // (where its hunks are of the size written).
    encode.dvd = old && old->dvd();
    encode.reuse = old.get();
    const int failed = ConvertImage(encode, output);
    if (old) old->file().Release();
    if (failed) {
      RemoveLeftovers(image);
      output.Note(image + " is unchanged");
      return failed;
    }
    RenameFileOver(NewChdOf(image), image);
    SyncDirectory(FolderOf(image));
    RemoveLeftovers(image);
  } catch (const EDiscError& failure) {
    RemoveLeftovers(image);
    return output.Fail(kExitBadInput, image + ": " + failure.what() +
                                          ": the edit is not written, " + image + " is unchanged");
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed,
                       "writing the edited CHD failed: " + std::string(failure.what()) +
                           "; run zudrel-disc recover " + image);
  }
  return kExitDone;
}

void SweepChdLeftovers(const std::string& image, const ToolOutput& output) {
  for (const std::string& name : Leftovers(image)) {
    if (PathKindOf(name) != PathKind::File) continue;
    RemoveFileAt(name);
    output.Note("removed " + name + ", left by an edit that was stopped");
  }
}
