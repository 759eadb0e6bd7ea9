// CloneCD control files (.ccd): the tracks of the raw image (.img) beside
// them, every sector 2352 bytes from LBA 0.  A control file is outside input:
// every line is checked and every number bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/image/cue_sheet.h"
#include "disc/image/disc_layout.h"

struct CloneCdTrack {
  int number = 0;
  TrackMode mode = TrackMode::Audio;  // MODE=0 audio, 1 Mode 1, 2 Mode 2 (all 2352 bytes)
  int64_t index0 = -1, index1 = 0;    // LBAs of INDEX 0 (-1: none) and INDEX 1
};

struct CloneCdSheet {
  std::vector<CloneCdTrack> tracks;  // in order of their numbers
};

// True when `head` begins a CloneCD control file ("[CloneCD]").
bool LooksLikeCloneCd(std::string_view head);

// Reads the [TRACK n] sections of `text`.  False with *error ("line N: what
// is wrong") for a file without [CloneCD], a number out of range, tracks out
// of order or starting before the one before, or no track.
bool ParseCloneCd(std::string_view text, CloneCdSheet* sheet, std::string* error);

// The reader of a CloneCD image: its control file, and the .img of its
// base name beside it.
std::optional<DiscLayout> ReadCloneCdLayout(ImageProbe& probe);
