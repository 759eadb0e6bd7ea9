// What every verb that edits an image does first, in one place: the layout
// read once (or taken as the caller read it), the data track opened (and
// the image locked, for an edit that writes), and the journal gate's
// refusal of an image an edit left unfinished.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "disc/image/disc_image.h"
#include "io/tool_output.h"

struct EditOpening {
  DiscLayout layout;
  std::unique_ptr<DataTrack> track;
};

// Opens `image` for an edit (for reading alone with `dry_run`): `known`
// is its layout where the caller has read it (its warnings not yet said),
// else it is read here.  0, or the status of the refusal said.  Throws
// EDiscError and EStreamError as ReadDiscLayout and DataTrack do.
int OpenForEdit(const std::string& image, const DiscLayout* known, bool dry_run,
                const ToolOutput& output, EditOpening* opening);

// Runs `read` over the file system as an edit left it (`grown`: the layout
// with its first track's new size): through `track`, the data track the edit
// wrote (its file `piece` still open), where one file holds the whole file
// system, its size set back afterwards for the lines the edit then says;
// else over the files closed and opened anew.  Throws as `read` and
// DataTrack do.
bool ReadTreeAsEdited(DataTrack& track, size_t piece, const DiscLayout& grown,
                      const std::function<bool(DataTrack&)>& read);

// NEWFILE, the bytes an edit writes into `image`, opened for reading: null
// with `*why` set where it cannot be opened or is a file of the image.
std::unique_ptr<TFileStreamMy> OpenNewFileOf(const std::string& image, const DiscLayout& layout,
                                             DataTrack& track, const std::string& new_file,
                                             std::string* why);
