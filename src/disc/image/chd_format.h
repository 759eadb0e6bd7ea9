// The facts of the CHD format that its reader, its writer and its codecs
// share: the frame a CD hunk is made of, and the names its track metadata
// gives the kinds of track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc/image/cue_sheet.h"

// A CD frame as a CHD holds it: the raw sector, then its 96 bytes of
// subcode; eight of them make a hunk.  A DVD's hunk holds 2048-byte sectors.
constexpr int64_t kChdFrameBytes = 2448;
constexpr size_t kChdSubcodeBytes = 96;
constexpr int64_t kChdDvdSectorBytes = 2048;
constexpr int64_t kChdFramesPerHunk = 8, kChdDvdSectorsPerHunk = 2;

// The name a CHD's metadata gives a track of `mode`, as it is written.
const char* ChdTypeName(TrackMode mode);
// The mode of a track whose metadata says TYPE:`name` (the writer's names
// and the other spellings readers meet); false for any other name.
bool ChdTypeMode(const std::string& name, TrackMode* mode);
