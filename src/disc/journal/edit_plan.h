// An edit of an image as data: every sector it writes to the data file,
// each with the rule that makes its new bytes, computed and checked with
// nothing written.  ExecuteEdit runs any plan under the journal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disc/image/disc_image.h"

// The data file as it was before the edit, while the edit runs: the bytes
// the journal keeps of it, the file's own bytes where the edit writes
// nothing, and zeros past its old end.
class ImageBefore {
 public:
  virtual ~ImageBefore() = default;
  // `count` bytes from `offset` of the data file.  Throws EStreamError.
  virtual void Read(int64_t offset, int64_t count, uint8_t* bytes) = 0;
};

// Whole sectors of the data file written anew, from byte `offset` on.
struct SectorWrite {
  int64_t offset = 0;
  int64_t sectors = 0;
  // Makes the new bytes of `count` sectors from sector `first` of the write
  // into `made`, from their bytes before the edit (`held`) and whatever else
  // of the image before it needs.  Called for any stretch, in any order,
  // once to write and once to read back: the same stretch gives the same
  // bytes.  Throws EStreamError.
  std::function<void(int64_t first, int64_t count, const uint8_t* held, ImageBefore& before,
                     uint8_t* made)>
      make;
};

struct EditPlan {
  Track data;  // the file the edit writes, and the sector size of its file system
  // The writes, none overlapping another; a write past the file's end
  // makes it grow.
  std::vector<SectorWrite> writes;
  // A last check once the image reads back as planned (the edited file found
  // by its name, say); false fails the edit with `readback_fault`.  May be
  // empty.
  std::function<bool()> check;
  std::string readback_fault;
  // A new CUE sheet (no name: the sheet stays as it is): `sheet_before` is
  // what it held when the plan was made, `sheet_after` what it gets once the
  // data file holds the new bytes, renamed into place whole.
  std::string sheet, sheet_before, sheet_after;
  // A patch of the data file to write (its format from its name), made
  // before a byte is written and put at its name once the edit is done;
  // empty for none.
  std::string patch;
  // A file that says what the edit did (replace's --map): `map_bytes` go to
  // `map` + ".zudrel-new" and are put on the disk before a byte of the image
  // is written, so that a place that cannot take them refuses the edit, and
  // take the name `map` once the edit is done; empty for none.
  std::string map, map_bytes;
};

// What ExecuteEdit did: how many sectors of each write changed.
struct EditDone {
  std::vector<int64_t> changed;
  // Set when the edit is done but a step after it failed (its journal's
  // removal not put on the disk, a file it read not closed): the line the
  // verb ends with, exit status 3, after its own.
  std::string late;
};
