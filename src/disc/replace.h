// replace and recover: a file's bytes put in place inside the image, under a
// journal, and an interrupted replace undone.
#pragma once

#include <string>

#include "disc/file_data.h"
#include "io/tool_output.h"

struct ReplaceRequest {
  std::string image, path, new_file;
  DataMode mode = DataMode::UserData;
  bool dry_run = false;
};

// Writes NEWFILE's bytes into the sectors of the file PATH names, sets the
// new size in every directory record that points at the file (the primary
// tree and Joliet), regenerates the EDC/ECC of exactly the sectors it
// changed, and reads the file back to compare.  The image's size never
// changes.  Returns the exit status; messages go to `output`.
int ReplaceFile(const ReplaceRequest& request, const ToolOutput& output);

// Plays back the journal of an interrupted replace, or says why not.
int RecoverImage(const std::string& image, const ToolOutput& output);

// Refuses (exit status 2, a line naming `recover`) when `image` has the
// journal of an unfinished replace beside it, or (a line saying what it is
// and that it must be removed by hand) anything else at the journal's
// place; 0 otherwise.  Called once the image's files are open, and so
// locked: a journal of an edit that another process is making is never
// judged, since that process holds the image.
int RefuseUnfinishedReplace(const std::string& image, const ToolOutput& output);
// The same line as a note, for a verb that reads no file-system sector.
void NoteUnfinishedReplace(const std::string& image, const ToolOutput& output);
