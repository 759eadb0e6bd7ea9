// What --dry-run --json prints for an edit: the plan's writes and the lines
// its text would show, as one JSON document for scripts.
#pragma once

#include <string>

#include "disc/journal/edit_plan.h"

// {"image", "verb", "path", "file", "sector_size", "writes": [{"offset",
// "file_sector", "lba", "sectors"}], "lines": [...]}: each write of `plan`
// (lba: where the plan's track gives it, else null), and `lines` split at
// their line ends.
std::string DryRunJson(const std::string& image, const std::string& verb, const std::string& path,
                       const EditPlan& plan, const std::string& lines);
