// convert of a GD-ROM (a .gdi with its track files, or a GD-ROM's CHD):
// to a .gdi with one file a track, each at its LBA, or to a CHD with CHGD
// metadata, each track padded to the next one's LBA as chdman pads it.
#pragma once

#include "disc/convert/convert.h"
#include "disc/image/disc_image.h"

// `layout` is the input's, a GD-ROM's (ImageKind::Gdi); OUT ends in .gdi or
// .chd.  Returns the exit status; messages go to `output`.  What a failed
// run began is removed.
int ConvertGdRom(const ConvertRequest& request, const DiscLayout& layout, const ToolOutput& output);
