// A file of sectors without a sheet: a raw image of 2352-byte sectors (a
// BIN), or a RIP or plain ISO of 2048-byte ones; and the same held in an
// ECM file.
#pragma once

#include <optional>
#include <string>

#include "disc/image/disc_layout.h"

// The one track of a file of sectors: raw when sector 0 or 16 has a data
// header, a RIP when block 16 is a volume descriptor.  Throws
// EDiscError(BadInput) naming what the file is when it is neither.
DiscLayout LayoutOfSectorFile(const std::string& image, TrackBytes& file);

// The reader of a plain file of sectors: the last to be asked, it takes
// every image the others did not.
std::optional<DiscLayout> ReadSectorFileLayout(ImageProbe& probe);
