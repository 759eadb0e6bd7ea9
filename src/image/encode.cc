/*
 * Rebuilds an image from a RIP and its two companion files, the reverse of the split. The
 * identities of the companions are collected first and passed to the opening step as refusals;
 * then input and output are opened, then the companions for reading, and MergeImage gets all four
 * streams. A failed open prints its line and ends the run before merging.
 */
#include "image/encode.h"

#include "image/batch_copy.h"
#include "image/file_trio.h"
#include "image/mode_open.h"
#include "image/split_merge.h"

void EncodeRipToBin(const std::string& rip, const std::string& image,
                    const SectorLayout& layout, const Console& console) {
  // The companions are opened only after the output is created; refuse an
  // output that is one of them now, while it still holds its bytes.
  std::vector<FileId> companions;
  for (const std::string& name : {TailFileName(rip), HeadFileName(rip)}) {
    FileId id;
    // A companion that does not exist has no identity to protect, so it is skipped here; its open
    // for reading below reports it.
    if (FileIdOf(name, &id)) companions.push_back(id);
  }
  CodecStreams streams;
  if (!OpenCodecStreams(rip, image, companions, console, &streams)) return;

  std::unique_ptr<TFileStreamMy> tails, heads;
  if (!OpenOrSay(&tails, TailFileName(rip), OpenKind::Read,
                 "Cannot open <" + TailFileName(rip) + "> sector data file!", console) ||
      !OpenOrSay(&heads, HeadFileName(rip), OpenKind::Read,
                 "Cannot open <" + HeadFileName(rip) + "> sector head file!", console))
    return;

  console.Line("Encode from RIP to BIN");
  console.Line(SettingsLine(layout));
  LoopEnd end = MergeImage(*heads, *streams.input, *tails, *streams.output, layout);
  PrintCodecReport(console, end, streams.input->Size(), layout,
                   {{"Input  RIP  size: ", streams.input->Size()},
                    {"Output BIN  size: ", streams.output->Size()},
                    {"Sector data size: ", tails->Size()},
                    {"Sector head size: ", heads->Size()}});
}
