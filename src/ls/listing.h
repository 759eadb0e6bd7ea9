// One line of a listing of the files of an ISO 9660 file system, as
// zudrel-ls and zudrel-disc print it.
#pragma once

#include <string>

#include "ls/iso_tree.h"

// "data", "form1", "form2", "audio", "link" or "dir".
const char* FormName(FileForm form);

// "      23       5000 data  /DATA/FONT.BIN\n": the LBA, the size, the form
// (with the extent's place for a file of several) and the shown path (the
// version suffix only when `versions`); a link's target after " -> ".
std::string ListingLine(const IsoFile& file, bool versions);
