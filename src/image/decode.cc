/*
 * Splits one image into three files: the RIP and two companions whose names are derived from it.
 * The image and the RIP are opened first, then the companions, and a failed open prints its line
 * and returns before SplitImage runs.
 */
#include "image/decode.h"

#include "image/batch_copy.h"
#include "image/file_trio.h"
#include "image/mode_open.h"
#include "image/split_merge.h"

void DecodeBinToRip(const std::string& image, const std::string& rip,
                    const SectorLayout& layout, const Console& console) {
  CodecStreams streams;
  if (!OpenCodecStreams(image, rip, {}, console, &streams)) return;

  std::unique_ptr<TFileStreamMy> tails, heads;
  if (!OpenOrSay(&tails, TailFileName(rip), OpenKind::Create,
                 "Cannot create <" + TailFileName(rip) + "> sector data file!", console) ||
      !OpenOrSay(&heads, HeadFileName(rip), OpenKind::Create,
                 "Cannot create <" + HeadFileName(rip) + "> sector head file!", console))
    return;

  console.Line("Decode from BIN to RIP");
  console.Line(SettingsLine(layout));
  LoopEnd end = SplitImage(*streams.input, *heads, *streams.output, *tails, layout);
  // The sizes are read after SplitImage returns, because the sector count is the finished RIP size
  // divided by the data size.
  PrintCodecReport(console, end, streams.output->Size(), layout,
                   {{"Input  BIN  size: ", streams.input->Size()},
                    {"Output RIP  size: ", streams.output->Size()},
                    {"Sector data size: ", tails->Size()},
                    {"Sector head size: ", heads->Size()}});
}
