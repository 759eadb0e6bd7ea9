// hash, verify and --verify-dat: an image's sums, and whether it is the
// disc a DAT lists.
#pragma once

#include <string>
#include <vector>

#include "io/tool_output.h"

// The sums of each track as a dump's track file holds it (and of the whole
// image, and of its sheet): a line each (size, CRC-32, MD5, SHA-1, name), or
// one JSON document.  Returns the exit status.
int HashTracks(const std::string& image, bool json, const ToolOutput& output);

struct VerifyRequest {
  // Image files, or folders: a folder's images are its sheets, CHDs, Nero
  // images, ISOs and ECM files that no sheet names.
  std::vector<std::string> images;
  std::vector<std::string> dats;  // files, or folders of them
  bool json = false;
};

// Each image matched to the game of the DATs it is: the game's name and a
// line a track (or one JSON document an image).  Returns the worst status
// of the images: 0 every one is a game; 1 one is none (its nearest game
// named); 2 a bad image (or a bad DAT: then nothing is read); 3 a read
// failed.
int VerifyImages(const VerifyRequest& request, const ToolOutput& output);

// 0 when `image` is a game of the DATs `dats` name; else the status of the
// line said ("not the disc FILE names: track 2's SHA-1 differs").  Reads
// the image once.
int RequireDisc(const std::string& image, const std::vector<std::string>& dats,
                const ToolOutput& output);
