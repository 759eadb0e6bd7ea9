/*
 * Prepares an image for an edit and lets the result be read back. OpenForEdit fills an EditOpening
 * with a layout and a data track. OpenNewFileOf takes both to make sure that the new bytes do not
 * come from the image itself, and ReadTreeAsEdited takes the same track once the edit has been
 * written.
 */
#include "disc/edit/open_for_edit.h"

#include <algorithm>
#include <vector>

#include "disc/journal/journal_gate.h"
#include "io/file_identity.h"

int OpenForEdit(const std::string& image, const DiscLayout* known, bool dry_run,
                const ToolOutput& output, EditOpening* opening) {
  if (known) {
    opening->layout = *known;
    for (const std::string& warning : known->warnings) output.Note(warning);
    RequireDataTrack(opening->layout, image);
  } else {
    opening->layout = ReadDiscLayoutFor(image, output, true);
  }
  // The image is locked first: a journal beside an image that another
  // process holds belongs to that process's edit, still under way.
  opening->track = std::make_unique<DataTrack>(opening->layout, !dry_run);
  // On a refusal `opening` stays filled, so its track lives until the caller drops it.
  return RefuseUnfinishedReplace(image, output);
}

std::unique_ptr<TFileStreamMy> OpenNewFileOf(const std::string& image, const DiscLayout& layout,
                                             DataTrack& track, const std::string& new_file,
                                             std::string* why) {
  OpenRules rules;
  rules.regular_only = true;
  std::unique_ptr<TFileStreamMy> stream;
  try {
    stream = std::make_unique<TFileStreamMy>(new_file, OpenKind::Read, rules);
  } catch (const EStreamError& failure) {
    // The image's own file is refused by the open (it is open already).
    FileId id;
    const bool same = FileIdOf(new_file, &id) && id == track.stream().id();
    *why = same ? new_file + " is the image itself"
                : "cannot open NEWFILE: " + std::string(failure.what());
    return nullptr;
  }
  const std::vector<FileId> image_files = FilesOfImage(image, layout);
  // Files are compared by id, not by name, so another path to one of the image's files is caught
  // too.
  if (std::find(image_files.begin(), image_files.end(), stream->id()) != image_files.end()) {
    *why = new_file + " is the image itself";
    return nullptr;
  }
  return stream;
}

bool ReadTreeAsEdited(DataTrack& track, size_t piece, const DiscLayout& grown,
                      const std::function<bool(DataTrack&)>& read) {
  if (!track.OneFile()) {
    // The written file is let go before `written` opens the grown layout's files for reading.
    track.stream(piece).Release();
    DataTrack written(grown, false);
    const bool result = read(written);
    written.stream().Release();
    return result;
  }
  const int64_t before = track.sectors();
  // Without the new size, sectors the edit added would lie past the track's end for `read`.
  track.GrownTo(grown.file_system.sectors);
  const bool result = read(track);
  track.GrownTo(before);
  return result;
}
