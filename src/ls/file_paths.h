// The paths of a RIP's files as zudrel-ls shows them and finds them, and the
// names of the files that Get cuts them into.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

// `path` ("/DIR/NAME;1") as listed: without the version suffix of its last
// name unless `versions`.  A version is a semicolon followed by digits only,
// to the end of the name.
std::string ShownPath(const std::string& path, bool versions);

// True when `query` names `path`, as the disc's own platforms compare
// names: letter case ignored (ASCII), a leading slash optional, and a
// name's trailing dot (as in "README.;1") and its version optional.  A query
// with a version (";2") matches only that version.
bool PathMatches(const std::string& query, const std::string& path);

// At most `limit` bytes of `text` for a message, "..." marking a cut.
std::string Abridged(const std::string& text, size_t limit = 200);

// The names of the files cut out of a RIP, safe by construction rather than
// by quoting: only letters, digits, ".", "_" and "-"; never empty, never
// starting with "-" or ".", never ending with "." (Windows drops it), never
// a device name Windows reserves (CON, NUL, COM1, ... with or without an
// extension), never the options file; and unique, without letter case,
// among all the cuts and their ".sectorhead" and ".sectordata" companions.
// Such a name is one word for any shell and lands in the current directory.
class CutNames {
 public:
  // The name for the cut of the file shown as `shown_path`: its path
  // without the leading slash, every other byte outside the set made "_",
  // and "_2", "_3" ... added when the name or a companion's is taken.  Work
  // is linear in the number of names claimed.
  std::string Claim(const std::string& shown_path);

 private:
  bool Free(const std::string& key) const;
  std::unordered_set<std::string> taken_;             // lower case, companions included
  std::unordered_map<std::string, int> next_suffix_;  // per name, where the search resumes
};
