/*
 * Holds the steps the split and the merge have in common: opening input and output, looping over
 * sectors, and reporting. The loops have no sector count; they copy part after part until a copy
 * throws, and the kind of fault becomes the LoopEnd that selects the first line of the report.
 */
#include "image/split_merge.h"

#include "image/file_trio.h"
#include "image/mode_open.h"

bool OpenCodecStreams(const std::string& input, const std::string& output,
                      const std::vector<FileId>& refused, const Console& console,
                      CodecStreams* streams) {
  if (!FileExists(input)) {
    console.Line("File <" + input + "> not found!");
    return false;
  }
  // The && keeps the output from being created or truncated when the input cannot be opened.
  return OpenOrSay(&streams->input, input, OpenKind::Read,
                   "Cannot open <" + input + "> input file!", console) &&
         OpenOrSay(&streams->output, output, OpenKind::Create,
                   "Cannot create <" + output + "> output file!", console, refused);
}

LoopEnd SplitPerPart(TFileStreamMy& image, TFileStreamMy& heads, TFileStreamMy& rip,
                     TFileStreamMy& tails, const SectorLayout& layout) {
  // At least one part size must be positive, since a copy of nothing never throws. With sizes
  // 24/2048/280, an image of 3352 bytes gives 48 head, 2048 data and 280 tail bytes: the second
  // data read falls short and is not written.
  return RunUntilFailure([&] {
    heads.CopyExact(image, layout.HeadSize);
    rip.CopyExact(image, layout.DataSize);
    tails.CopyExact(image, layout.TailSize);
  });
}

LoopEnd MergePerPart(TFileStreamMy& heads, TFileStreamMy& rip, TFileStreamMy& tails,
                     TFileStreamMy& image, const SectorLayout& layout) {
  return RunUntilFailure([&] {
    image.CopyExact(heads, layout.HeadSize);
    image.CopyExact(rip, layout.DataSize);
    image.CopyExact(tails, layout.TailSize);
  });
}

void PrintCodecReport(const Console& console, LoopEnd end, int64_t rip_size,
                      const SectorLayout& layout, const std::vector<SizeLine>& sizes) {
  // A loop that stopped on a fault rather than at the end of its input has
  // not done the whole job, and must not say so.
  console.Line(end == LoopEnd::EndOfInput ? "Done!" : "ERROR!");
  // The test prevents a division by zero; a partial data part at the end is rounded away.
  if (layout.DataSize > 0) console.Line("Sectors: " + Dec(rip_size / layout.DataSize));
  for (const SizeLine& line : sizes) console.Line(std::string(line.label) + Dec(line.size));
}
