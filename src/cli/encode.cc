#include "cli/encode.h"

#include <algorithm>

#include "cli/codec_run.h"
#include "cli/mode_open.h"
#include "io/file_identity.h"
#include "sector/batch_copy.h"
#include "sector/file_trio.h"

namespace {

// Warns when the companions do not hold one head and one tail for each of
// the RIP's sectors: the merge would end early or leave parts behind.  A
// size that cannot be asked escapes, as at the end of the merge.
void WarnUnlessCompanionsFit(const std::string& rip, const TFileStreamMy& data,
                             const TFileStreamMy& heads, const TFileStreamMy& tails,
                             const SectorLayout& layout, const Console& console) {
  {
    const int64_t sectors = (data.Size() + layout.DataSize - 1) / layout.DataSize;
    std::string wrong;
    struct Companion {
      const TFileStreamMy& stream;
      std::string name;
      int32_t part;
    };
    for (const Companion& c : {Companion{heads, HeadFileName(rip), layout.HeadSize},
                               Companion{tails, TailFileName(rip), layout.TailSize}}) {
      const int64_t expected = sectors * std::max(0, c.part);
      const int64_t size = c.stream.Size();
      if (size != expected)
        wrong += (wrong.empty() ? "" : ", ") + c.name + " holds " + Dec(size) + " bytes, not " +
                 Dec(expected);
    }
    if (!wrong.empty())
      console.Warning("the companions do not match the " + Dec(sectors) + " sectors of " + rip +
                      ": " + wrong);
  }
}

}  // namespace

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

  WarnUnlessCompanionsFit(rip, *streams.input, *heads, *tails, layout, console);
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
