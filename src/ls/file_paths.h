// The paths of a RIP's files as zudrel-ls shows them and finds them.
#pragma once

#include <string>

// `path` ("/DIR/NAME;1") as listed: without the version suffix of its last
// name (from its last semicolon) unless `versions`.
std::string ShownPath(const std::string& path, bool versions);

// True when `query` names `path`, as the disc's own platforms compare
// names: letter case ignored (ASCII), a leading slash optional, and a
// name's trailing dot (as in "README.;1") and its version optional.  A query
// with a version (";2") matches only that version.
bool PathMatches(const std::string& query, const std::string& path);

// A name for a file cut out of the RIP: its shown path without the leading
// slash, each slash made an underscore, so that every cut lands in the
// current directory and files of the same name in two directories differ.
std::string CutFileName(const std::string& shown_path);
