// The claim of an edit that runs on decoded copies of an image's files (a
// CHD, or ECM files): a small file IMAGE + ".zudrel-work", made anew and put
// on the disk before the first copy, once none of the copies' names is
// taken.  While it is there, every file at those names is the run's own and
// recover may remove it; without it, a file at such a name is somebody's and
// is kept.  For ECM files it also keeps what recover needs to end the edit
// either way: the old CUE sheet (the old ECM files stay as they are until
// the new ones take their names), and whether every new ECM file is written
// and on the disk, after which the edit is finished rather than undone.
//
// A run that writes new files (a convert's, a diff's) claims them one by
// one as it makes them (FileClaim), at its output's name: recover removes
// them, or, once the run said they are all written, gives each its name.
//
// The file: the mark "ZUDRELWK", the state byte ('0' decoding and editing,
// '1' encoded or renaming), a newline, then lines ("chd" or "ecm", "files N"
// and N base names, "sheet N" and the sheet's N bytes) and "end".  A claim
// that stops before "end" was cut short while it was written: nothing else
// was made.  A claim of files is "files" and then a line a file, added as it
// goes ("made NAME", "new NAME"): a last line cut short names no file made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "disc/image/side_names.h"

struct WorkClaim {
  enum class Kind { Chd, Ecm, Files } kind = Kind::Chd;
  // Every new ECM file is written and on the disk (see MarkEncoded).
  bool encoded = false;
  // The ECM files, by their names in the image's folder.
  std::vector<std::string> ecm_files;
  // The CUE sheet's bytes before the edit, for ECM files beside a sheet.
  std::optional<std::string> sheet;
  // A claim of files: scratch files (removed either way), and the names
  // whose NAME.zudrel-new takes NAME's place once `encoded` (else goes).
  std::vector<std::string> made, renamed;
};

// The files a run makes, claimed before each is made.  Every failure throws
// EStreamError.
class FileClaim {
 public:
  // Makes the claim of `owner`; one there already (or anything else at its
  // name) is refused with TakenWorkLine's words.
  explicit FileClaim(std::string owner);
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;
  // The scratch file `path` (in the owner's folder) is about to be made.
  void Made(const std::string& path);
  // NAME + ".zudrel-new" (in the owner's folder) is about to be made, to
  // take NAME's place.
  void New(const std::string& name);
  // Every new file is written: from here on they take their names.
  void Renaming();
  // The run is over: the claim goes.
  void Remove();

 private:
  void Add(const std::string& line);
  std::string owner_;
};

// Ends what a stopped run left by its claim of files: each new file takes
// its name (when it said so) or goes, each scratch file goes, and so does
// the claim.  Throws EStreamError.
void EndFileClaim(const std::string& owner, const WorkClaim& claim);

// Makes the claim of `image` (refused when anything is at its name) and
// puts it and its folder on the disk.  Throws EStreamError.
void WriteWorkClaim(const std::string& image, const WorkClaim& claim);
// Records in the claim that every new ECM file is on the disk, flushed.
// Throws EStreamError.
void MarkEncoded(const std::string& image);
// Removes the claim and puts its folder on the disk.  Throws EStreamError.
void RemoveWorkClaim(const std::string& image);

enum class ClaimPlace {
  Missing,  // nothing at the claim's name
  Claim,    // a whole claim, in *claim
  Torn,     // the start of one, cut short before anything else was made
  Other     // something else, which *what names ("a file", "a folder", ...)
};
// What lies at `image`'s claim's name, links not followed.  A claim is
// hostile input: its names are base names, its size bounded.  Throws
// EStreamError when a file there cannot be read.
ClaimPlace LookAtWorkClaim(const std::string& image, WorkClaim* claim, std::string* what);

// The line for `what` (see LookAtWorkClaim) at `image`'s claim's place.
std::string NotAClaimLine(const std::string& image, const std::string& what);

// The line that refuses an edit of `image` through decoded files, or empty:
// a claim is there (run recover), something else is at its name, or
// something is at one of `names`, the names the edit makes (`decoded` says
// of what: "its ECM files").
std::string TakenWorkLine(const std::string& image, const std::vector<std::string>& names,
                          const std::string& decoded);
