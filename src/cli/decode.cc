/*
 * Splits a raw image into a RIP, a tail file and a head file, and prints the report around the
 * copy. The input and the RIP are opened first, then the two companions, and EmptyCreatedFiles
 * gets the created files only once every open has worked. The start of the input is then probed,
 * and the result decides whether SplitImage runs or the split counts as LoopEnd::Fault. Either way
 * FinishCodec receives the outcome together with the streams.
 */
#include "cli/decode.h"

#include <algorithm>

#include "cli/codec_run.h"
#include "cli/mode_open.h"
#include "sector/batch_copy.h"
#include "sector/file_trio.h"
#include "sector/image_look.h"

namespace {

// Warns when `image` does not look like a raw image of `layout`'s sectors: a
// CUE sheet, a plain ISO, or a size that is not whole sectors.  The split
// goes on all the same.  False when the file could not be read.
bool WarnUnlessRawImage(TFileStreamMy& input, const std::string& image, const SectorLayout& layout,
                        const Console& console) {
  std::string head;
  int64_t size = 0;
  try {
    size = input.Size();
    // The minimum is taken in 64 bits before the cast, so ReadExact never asks for more than the
    // file holds: a file shorter than kLookBytes is read whole, an empty one gives an empty head.
    head.resize(static_cast<size_t>(std::min<int64_t>(size, kLookBytes)));
    input.ReadExact(head.data(), static_cast<int64_t>(head.size()));
    // SplitImage is handed this same stream, so the probe must put the position back to the start.
    input.SetPosition(0);
  } catch (const EStreamError&) {
    // A failed size query, read or seek prints nothing here; the caller turns false into
    // LoopEnd::Fault.
    return false;
  }
  // A remainder by zero is undefined, hence the sector > 0 test further down. With 24/2048/280 a
  // sector is 2352 bytes, so an image of 5000 bytes leaves 296 over and gets the size warning.
  const int64_t sector = SectorSize(layout);
  // The tests form one chain, so at most one warning is printed. The first 512 bytes decide
  // whether this is a CUE sheet, but the file name is searched for in the whole head.
  if (LooksLikeCueSheet(head.substr(0, 512))) {
    const std::string bin = FirstCueFile(head);
    console.Warning(image + " is a CUE sheet, not a raw image" +
                    (bin.empty() ? std::string(": split the BIN it names")
                                 : ": split the BIN it names, " + bin));
  } else if (LooksLikePlainIso(head)) {
    console.Warning(image +
                    " is a plain ISO 9660 image (no sync pattern in sector 0, a volume "
                    "descriptor in sector 16): it is user data already, no split needed");
  } else if (sector > 0 && size % sector != 0) {
    console.Warning("the size of " + image + ", " + Dec(size) +
                    " bytes, is not a multiple of the sector size " + Dec(sector) + " (" +
                    Dec(layout.HeadSize) + "/" + Dec(layout.DataSize) + "/" + Dec(layout.TailSize) +
                    "): its last sector is cut short");
  }
  return true;
}

}  // namespace

void DecodeBinToRip(const std::string& image, const std::string& rip, const SectorLayout& layout,
                    const Console& console) {
  CodecStreams streams;
  if (!OpenCodecStreams(image, rip, {}, console, &streams)) return;

  OpenRules create_rules;
  // A later open can still fail, so the companions must keep their old bytes until
  // EmptyCreatedFiles runs.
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

  const bool readable = WarnUnlessRawImage(*streams.input, image, layout, console);
  console.Line("Decode from BIN to RIP");
  console.Line(SettingsLine(layout));
  // An input that cannot be read at its start is a split that failed.
  const LoopEnd end = readable ? SplitImage(*streams.input, *heads, *streams.output, *tails, layout)
                               : LoopEnd::Fault;
  FinishCodec(end, *streams.output,
              {{"Input  BIN  size: ", streams.input.get()},
               {"Output RIP  size: ", streams.output.get()},
               {"Sector data size: ", tails.get()},
               {"Sector head size: ", heads.get()}},
              {streams.output.get(), tails.get(), heads.get()}, layout, console);
}
