// The patch of an edit, made from its plan before a byte is written: what
// makes, of the data file as it is, the file the plan leaves.
#pragma once

#include <string>

#include "disc/journal/edit_plan.h"
#include "io/file_stream.h"

// Writes the patch (its format from `name`, see FormatOfName) to the new
// file `path`.  An xdelta or PPF patch reads only the stretches the writes
// touch (in xdelta windows of their own; a window of what the edit leaves
// as it is carries no Adler-32); a BPS patch, whose CRCs cover both files,
// reads the whole file.  Throws
// EStreamError, or EDiscError(BadInput) for a name of no format.
void WritePlanPatch(const EditPlan& plan, TFileStreamMy& data, const std::string& name,
                    const std::string& path);
