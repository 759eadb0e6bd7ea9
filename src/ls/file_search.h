// Finding one file of an ISO 9660 file system by the path a user typed.
#pragma once

#include <string>
#include <vector>

#include "ls/iso_tree.h"

enum class FindOutcome { Found, NotFound, Ambiguous };

struct FoundFile {
  FindOutcome outcome = FindOutcome::NotFound;
  std::vector<IsoFile> extents;  // the file found, with its extents in order
  std::string message;           // why none was found, for one line of error
};

// The file `query` names (see PathMatches), by its shown path or its ISO
// 9660 path and, when neither matches and `options` reads the automatic
// names, by its Joliet path (the preferred names: also by its ISO 9660
// path when they are Joliet's).  A query that names several files must name
// one of them exactly.  Directories are never found.  What is kept of the
// matches is bounded, however many there are.  Throws as ListIsoFiles does.
FoundFile FindIsoFile(BlockSource& blocks, const ListOptions& options, const std::string& query);
