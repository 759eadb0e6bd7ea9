#include "cli/decode.h"

#include "cli/codec_run.h"
#include "cli/mode_open.h"
#include "sector/batch_copy.h"
#include "sector/file_trio.h"

void DecodeBinToRip(const std::string& image, const std::string& rip, const SectorLayout& layout,
                    const Console& console) {
  CodecStreams streams;
  if (!OpenCodecStreams(image, rip, {}, console, &streams)) return;

  OpenRules create_rules;
  create_rules.defer_truncation = true;
  const std::string tail_name = TailFileName(rip), head_name = HeadFileName(rip);
  const std::string tail_line = "Cannot create <" + tail_name + "> sector data file!";
  const std::string head_line = "Cannot create <" + head_name + "> sector head file!";
  std::unique_ptr<TFileStreamMy> tails, heads;
  if (!OpenOrSay(&tails, tail_name, OpenKind::Create, tail_line, console, create_rules) ||
      !OpenOrSay(&heads, head_name, OpenKind::Create, head_line, console, create_rules) ||
      !EmptyCreatedFiles({{streams.output.get(), "Cannot create <" + rip + "> output file!"},
                          {tails.get(), tail_line},
                          {heads.get(), head_line}},
                         console))
    return;

  console.Line("Decode from BIN to RIP");
  console.Line(SettingsLine(layout));
  const LoopEnd end = SplitImage(*streams.input, *heads, *streams.output, *tails, layout);
  FinishCodec(end, *streams.output,
              {{"Input  BIN  size: ", streams.input.get()},
               {"Output RIP  size: ", streams.output.get()},
               {"Sector data size: ", tails.get()},
               {"Sector head size: ", heads.get()}},
              {streams.output.get(), tails.get(), heads.get()}, layout, console);
}
