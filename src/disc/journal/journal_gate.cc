/*
 * Turns what lies at an image's journal place into one refusal line, and sums up an image by its
 * file's size and one sector. An empty line means nothing stands in the way:
 * RefuseUnfinishedReplace makes a filled one a failing exit status, while NoteUnfinishedReplace
 * prints the same words and lets the run go on.
 */
#include "disc/journal/journal_gate.h"

#include <vector>

#include "io/file_system.h"
#include "sector/edc_ecc.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kDescriptorSector = kFirstVolumeDescriptor;

// The line that says why nothing but recover may touch `image` now, or
// why not even that (a file at the journal's place that is no journal).
std::string JournalRefusal(const std::string& image) {
  const std::string journal = JournalName(image);
  std::string what;
  switch (LookAtJournal(journal, &what)) {
    case JournalPlace::Missing: return {};
    case JournalPlace::Journal:
      return image + " has an unfinished edit (" + journal + "): run zudrel-disc recover " + image +
             " first";
    case JournalPlace::Other: break;
  }
  return NotAJournalLine(journal, what);
}

}  // namespace

int RefuseUnfinishedReplace(const std::string& image, const ToolOutput& output) {
  const std::string refusal = JournalRefusal(image);
  return refusal.empty() ? kExitDone : output.Fail(kExitBadInput, refusal);
}

void NoteUnfinishedReplace(const std::string& image, const ToolOutput& output) {
  const std::string refusal = JournalRefusal(image);
  if (!refusal.empty()) output.Note("note: " + refusal);
}

std::string NotAJournalLine(const std::string& journal, const std::string& what) {
  return journal + " is " + what + ", not a journal of zudrel-disc: nothing changed; it must be " +
         "removed by hand";
}

bool NamesJournalOf(const std::string& path, const std::string& image) {
  const std::string journal = JournalName(image);
  // Folders are looked up only once the base names match. They are compared by file id, so two
  // spellings of one folder are equal; a folder whose id cannot be had counts as no match.
  if (BaseNameOf(path) != BaseNameOf(journal)) return false;
  FileId folder, journal_folder;
  return FileIdOf(FolderOf(path), &folder) && FileIdOf(FolderOf(journal), &journal_folder) &&
         folder == journal_folder;
}

std::string JournalPlaceLine(const std::string& path, const std::string& image) {
  return path + " is where the journal of " + image + " goes: nothing is written there";
}

ImageState StateOf(const Track& track, TFileStreamMy& file) {
  std::vector<uint8_t> sector(static_cast<size_t>(SectorSizeOf(track.mode)));
  // Sectors are counted from the track's own start in its file, in the track's sector size: sector
  // 16 of 2352-byte sectors would lie 37632 bytes after the offset.
  file.SetPosition(track.offset + kDescriptorSector * static_cast<int64_t>(sector.size()));
  file.ReadExact(sector.data(), static_cast<int64_t>(sector.size()));
  return {BaseNameOf(track.file), static_cast<uint64_t>(file.Size()),
          ComputeEdc(sector.data(), sector.size())};
}
