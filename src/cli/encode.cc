#include "cli/encode.h"

#include "cli/codec_run.h"
#include "cli/mode_open.h"
#include "io/file_identity.h"
#include "sector/batch_copy.h"
#include "sector/file_trio.h"

void EncodeRipToBin(const std::string& rip, const std::string& image, const SectorLayout& layout,
                    const Console& console) {
  // The companions are opened only after the output is created; refuse an
  // output that is one of them now, while it still holds its bytes.
  std::vector<FileId> companions;
  for (const std::string& name : {TailFileName(rip), HeadFileName(rip)}) {
    FileId id;
    if (FileIdOf(name, &id)) companions.push_back(id);
  }
  CodecStreams streams;
  if (!OpenCodecStreams(rip, image, companions, console, &streams)) return;

  std::unique_ptr<TFileStreamMy> tails, heads;
  if (!OpenOrSay(&tails, TailFileName(rip), OpenKind::Read,
                 "Cannot open <" + TailFileName(rip) + "> sector data file!", console) ||
      !OpenOrSay(&heads, HeadFileName(rip), OpenKind::Read,
                 "Cannot open <" + HeadFileName(rip) + "> sector head file!", console) ||
      !EmptyCreatedFiles({{streams.output.get(), "Cannot create <" + image + "> output file!"}},
                         console))
    return;

  console.Line("Encode from RIP to BIN");
  console.Line(SettingsLine(layout));
  const LoopEnd end = MergeImage(*heads, *streams.input, *tails, *streams.output, layout);
  FinishCodec(end, *streams.input,
              {{"Input  RIP  size: ", streams.input.get()},
               {"Output BIN  size: ", streams.output.get()},
               {"Sector data size: ", tails.get()},
               {"Sector head size: ", heads.get()}},
              {streams.output.get()}, layout, console);
}
