// Where an ISO 9660 file system keeps its own structures, and whether a
// file's data lies over them.  A file whose extents overlap these, or each
// other, is damage: reading it would repeat sectors without bound, and
// writing it would overwrite the file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ls/iso_tree.h"

// Sectors [first, end) that the file system itself takes.
struct VolumeArea {
  int64_t first = 0, end = 0;
  std::string what;  // "the system area", "a volume descriptor", "a path table", "a directory"
};

// The system area (sectors 0 to 15), the volume descriptors up to the set
// terminator, the path tables (L and M, each with its optional copy) of
// every primary and supplementary volume, and the directories of the
// primary and the Joliet tree, their roots included; cut at the image's
// end.  Sorted and disjoint: where two overlap, the first one names the
// stretch.  Throws as ListIsoFiles does.
std::vector<VolumeArea> ListVolumeAreas(BlockSource& source);

// Why one file's `extents` cannot be its data (empty when they can): two
// of them share a sector, or one lies over an area.  Extents of no bytes
// take no sector.  Takes O(n log n) for n extents.
std::string ExtentsFault(const std::vector<IsoFile>& extents, const std::vector<VolumeArea>& areas);
