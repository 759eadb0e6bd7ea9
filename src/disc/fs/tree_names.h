// The names a new file or directory gets in each tree of a volume, from the
// name the user gives: ISO 9660 names by the rules of the volume's level,
// Joliet names in UCS-2, Rock Ridge names as given.  The given name is
// outside input: what cannot be written in a tree is refused, and what comes
// out is always a valid name of its tree.
#pragma once

#include <functional>
#include <string>

// Level 1: 8.3 names (8 characters for a directory); levels 2 and 3: up to
// 30 characters of name and extension (31 for a directory).
enum class IsoLevel { One, Two };

struct NameRules {
  IsoLevel level = IsoLevel::Two;
  bool joliet = false;           // the volume has a Joliet tree
  bool joliet_versions = false;  // its file names end in ";1"
  bool rock_ridge = false;       // the primary tree has Rock Ridge names
};

struct TreeNames {
  std::string iso;         // as recorded: "FONT.BIN;1", or "DATA" for a directory
  std::string joliet;      // UCS-2 big-endian, as recorded (empty without Joliet)
  std::string rock_ridge;  // the given name (empty without Rock Ridge)
};

// The longest Joliet name, in UCS-2 characters, and the longest Rock Ridge
// name, in bytes.
constexpr size_t kMaxJolietName = 64, kMaxRockRidgeName = 255;

// The names for `given` in a directory where `iso_taken` says which ISO 9660
// names (as recorded) exist already; the ISO name is made unique there.
// False with *refusal ("... cannot be ...") for a name no tree can hold: empty,
// "." or "..", a slash, a NUL or another control character, not UTF-8 where
// Joliet needs it, or too long for Joliet or Rock Ridge.
bool NamesFor(const std::string& given, bool directory, const NameRules& rules,
              const std::function<bool(const std::string&)>& iso_taken, TreeNames* names,
              std::string* refusal);

// `folder` ("/Nested_Folder/Sub") with each name as a volume of ISO 9660
// names alone records it first, at `level` ("/NESTED_F/SUB"): where a
// folder made by the name a user gave is found.  Empty when a name cannot
// be recorded.
std::string FittedFolderPath(const std::string& folder, IsoLevel level);

// True when `name` (as recorded) is a valid ISO 9660 identifier of the
// level: d-characters, one dot and ";1" for a file, the lengths above.
bool ValidIsoName(const std::string& name, bool directory, IsoLevel level);

// The comparison key of an identifier as ECMA-119 9.3 orders a directory's
// records (name, then extension, each padded with blanks; a higher version
// first): records sorted by it are in the standard's order.  Works on the
// recorded bytes of either tree (UCS-2 code units compare as byte pairs).
std::string SortKey(const std::string& recorded, bool ucs2);
