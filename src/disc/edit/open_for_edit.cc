#include "disc/edit/open_for_edit.h"

#include "disc/journal/journal_gate.h"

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
  return RefuseUnfinishedReplace(image, output);
}
