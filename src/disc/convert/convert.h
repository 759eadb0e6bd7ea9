// convert: a disc image into another kind, byte for byte.  To a CUE sheet
// with one BIN (tracks of several files merged) or one BIN a track
// (--split, named as preservation sets name them); to an ECM file of the
// BIN; to a CHD; to an ISO (the data track's user data).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disc/image/chd_writer.h"
#include "io/tool_output.h"

class ChdImage;
class FileClaim;

struct ConvertRequest {
  std::string in, out;
  bool split = false;
  bool quiet = false;  // no line when it is done (a step of an edit)
  // What it writes is scratch (see MarkScratchFile): decoded for an edit.
  bool scratch = false;
  // The run that asked claims what it writes (see FileClaim); else this
  // run claims it at OUT.  Scratch is always the asker's.
  bool claimed = false;
  // The open claim of the run that asked, which what it writes joins (as
  // with `claimed`, that run removes it); null for none.
  FileClaim* claim = nullptr;
  // For a CHD output: a DVD's (one track of 2048-byte sectors), as it is
  // when the input is a DVD's CHD.
  bool dvd = false;
  // For a CHD input: where the CHD it read goes when it is done, still open
  // and with the prints of its hunks kept, for the `reuse` of an encode
  // that follows.
  std::unique_ptr<ChdImage>* keep_source = nullptr;
  // For a CHD output: an earlier CHD whose hunks it may take as they are.
  ChdImage* reuse = nullptr;
  // For a CHD output: the parent it is a child of, open (an edit's), or the
  // file of it (--parent).  Nothing is written over that file.
  ChdImage* parent = nullptr;
  std::string parent_file;
  // For a CHD output: its codecs and hunk size (--codecs, --hunk-size).
  ChdWriteOptions chd_options;
  // For --split: the DATs whose game the image must be.  The track files
  // are named as the game's roms are, summed as they are written, and kept
  // only when every one has the sums the DAT lists.
  std::vector<std::string> dats;
};

// Returns the exit status; messages go to `output`.  Nothing is written
// over a file of the input image, and what a failed run began is removed.
int ConvertImage(const ConvertRequest& request, const ToolOutput& output);

struct ImageSums;
// The sums of every track of `image` as the track files of a dump hold
// them (what convert --split writes, or a GD-ROM's GDI set), of the tracks
// as one BIN where the image is one file of more than one track, and of
// its sheet where it is a .cue or a .gdi: read from its container in one
// pass, nothing written, into *sums.  Returns the exit status of a refusal
// said on `output`; throws EDiscError for an image it cannot read (its
// line not said); `what` names the run on the progress line.
int HashImage(const std::string& image, const ToolOutput& output, ImageSums* sums,
              const std::string& what = "hash");
