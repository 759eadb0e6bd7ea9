// The journal's gate: what every verb asks of an image's journal before it
// touches the image, and the state of an image that a journal names.
#pragma once

#include <string>

#include "disc/image/disc_image.h"
#include "disc/journal/journal.h"
#include "io/tool_output.h"

// Refuses (exit status 2, a line naming `recover`) when `image` has the
// journal of an unfinished edit beside it, or (a line saying what it is
// and that it must be removed by hand) anything else at the journal's
// place; 0 otherwise.  Called once the image's files are open, and so
// locked: a journal of an edit that another process is making is never
// judged, since that process holds the image.
int RefuseUnfinishedReplace(const std::string& image, const ToolOutput& output);
// The same line as a note, for a verb that reads no file-system sector.
void NoteUnfinishedReplace(const std::string& image, const ToolOutput& output);

// True when `path` names the place of `image`'s journal (the same name in
// the same folder, whatever the path's spelling): no output may go there,
// or every verb would then refuse the image.
bool NamesJournalOf(const std::string& path, const std::string& image);
// The line that refuses `path` as an output for that.
std::string JournalPlaceLine(const std::string& path, const std::string& image);

// The line for `what` (see LookAtJournal) at the journal's place.
std::string NotAJournalLine(const std::string& journal, const std::string& what);

// The state of the image whose file system is `track`, read from `file`,
// which holds it.  It asks nothing of the file system, which an interrupted
// edit may have left half written.
ImageState StateOf(const Track& track, TFileStreamMy& file);
