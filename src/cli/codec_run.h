// What Decode and Encode share: their opening steps, and the end of the run
// with its report.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "io/file_stream.h"
#include "sector/sector_layout.h"
#include "sector/split_merge.h"

// The input and output that the opening steps open.
struct CodecStreams {
  std::unique_ptr<TFileStreamMy> input;   // opened for reading
  std::unique_ptr<TFileStreamMy> output;  // created, still holding its old bytes
};

// The opening steps: `input` must exist as a file ("File <..> not found!"),
// is opened for reading ("Cannot open <..> input file!"), and `output` is
// created ("Cannot create <..> output file!"), refusing any file in
// `refused`.  The output is not emptied yet.  Prints the line of a failed
// step and returns false then.
bool OpenCodecStreams(const std::string& input, const std::string& output,
                      const std::vector<FileId>& refused, const Console& console,
                      CodecStreams* streams);

// A file the run created, and the line that says it could not be.
struct CreatedFile {
  TFileStreamMy* stream;
  std::string failure_line;
};

// Empties the created files once every open of the run has succeeded, so
// that a refused run leaves an existing file as it was.  Prints the line of
// a file that cannot be emptied and returns false then.
bool EmptyCreatedFiles(const std::vector<CreatedFile>& files, const Console& console);

// One line of the closing report: an 18-character label and a file's size.
struct SizeLine {
  const char* label;
  const TFileStreamMy* stream;
};

// The end of a split or merge: asks the sizes, closes `outputs` (a close that
// fails is a fault of the loop too), then prints "Done!" (or "ERROR!" after
// a fault), the whole data parts in `rip` and the size lines.
void FinishCodec(LoopEnd end, const TFileStreamMy& rip, const std::vector<SizeLine>& sizes,
                 const std::vector<TFileStreamMy*>& outputs, const SectorLayout& layout,
                 const Console& console);
