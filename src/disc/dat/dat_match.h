// Which game of the DATs an image is: its tracks' sums (as the track files
// of a dump hold them) matched to the roms the games list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "disc/dat/dat_file.h"

// The sums of an image.
struct ImageSums {
  std::vector<FileSums> tracks;   // each track as its file of a dump holds it
  std::optional<FileSums> whole;  // the tracks as one BIN, where the image is one file
  std::optional<FileSums> sheet;  // the sheet's own bytes, where the image is a .cue or .gdi
};

// The sums that differ between a rom and a file (of those the rom lists),
// the surest first: "size", "SHA-1", "MD5", "CRC-32".
std::vector<std::string> SumsThatDiffer(const FileSums& rom, const FileSums& file);

// A rom whose name ends so is the sheet of the files beside it, not a track.
bool IsSheetRom(const FileSums& rom);

enum class RomVerdict { Matched, Differs, Missing, Extra, NotCompared };

// One line of a match: a track and the rom it was compared with, a rom no
// track has, or a track no rom has.
struct RomCheck {
  RomVerdict verdict = RomVerdict::Matched;
  int track = 0;  // 1 for the first track; 0 for a sheet, the whole image or a missing rom
  bool sheet = false;
  std::string file;  // the image's (empty for a missing rom)
  std::string rom;   // the DAT's (empty for an extra track)
  // What differs, the surest first: "size", "SHA-1", "MD5", "CRC-32".
  std::vector<std::string> differs;
};

struct DatMatch {
  const DatFile* dat = nullptr;  // null: no game has any file of the image
  const DatGame* game = nullptr;
  int matched = 0;     // tracks (or the whole image) found in the game
  bool whole = false;  // the game's one file is the whole image
  // The tracks in order (or the whole image), the roms no track has, then
  // the game's sheets.
  std::vector<RomCheck> checks;
  bool all = false;  // every track matched a rom and every rom a track
};

// The game of `dats` that `sums` match: one whose every rom is a track and
// every track a rom (the first such), else the one with the most tracks
// matched (the nearest; the first of those).  A sheet rom is compared with
// `sums.sheet` where the image's sheet is of its kind, and counts for
// nothing: the tracks are the disc.
DatMatch MatchImage(const std::vector<DatFile>& dats, const ImageSums& sums);

// Why `match` is not the disc, in words for a line: "track 2's SHA-1
// differs", "it has no track for ROM", "track 5 is not in it", "no game of
// it has a track of the image".
std::string MismatchWords(const DatMatch& match);

// "a", "a and b", "a, b and c": words listed in a line.
std::string WordList(const std::vector<std::string>& words);

// The line that refuses an image the DATs `dats` do not list: "not the disc
// FILE names: track 2's SHA-1 differs".
std::string NotTheDiscLine(const std::vector<std::string>& dats, const DatMatch& match);
