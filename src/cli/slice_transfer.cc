#include "cli/slice_transfer.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "cli/mode_open.h"
#include "cli/number.h"
#include "io/file_identity.h"
#include "sector/file_trio.h"

namespace {

// The two streams of one phase.
struct PhaseStreams {
  std::unique_ptr<TFileStreamMy> source, dest;

  // Closes both; a close that fails is a failure of the phase.
  void Release() {
    dest->Release();
    source->Release();
  }
};

// The names of one phase's two files.
struct PhaseNames {
  std::string source, dest;
};

PhaseNames NamesFor(const TransferMode& mode, const std::string& rip_side,
                    const std::string& cut_side) {
  if (mode.direction == Direction::RipToCut) return {rip_side, cut_side};
  return {cut_side, rip_side};
}

TFileStreamMy& RipSide(const TransferMode& mode, PhaseStreams& streams) {
  return mode.direction == Direction::RipToCut ? *streams.source : *streams.dest;
}

TFileStreamMy& CutSide(const TransferMode& mode, PhaseStreams& streams) {
  return mode.direction == Direction::RipToCut ? *streams.dest : *streams.source;
}

// How a phase opens its destination.  A run never truncates a file it
// reads: a created destination may not be any file of the RIP trio,
// whatever name reaches it.  A created destination keeps its old bytes
// until its phase is sure to copy (EmptyCreated).
OpenRules DestRules(const TransferMode& mode, const std::string& rip) {
  OpenRules rules;
  if (mode.dest_kind != OpenKind::Create) return rules;
  rules.defer_truncation = true;
  for (const std::string& name : {rip, TailFileName(rip), HeadFileName(rip)}) {
    FileId id;
    if (FileIdOf(name, &id)) rules.refused.push_back(id);
  }
  return rules;
}

void EmptyCreated(const TransferMode& mode, PhaseStreams& streams) {
  if (mode.dest_kind == OpenKind::Create) streams.dest->TruncateToEmpty();
}

// Copies `length` bytes from source to destination at `offset` of the RIP
// side.  A copy happens only from and to its defined place: nothing moves
// for a length of 0 or less, or an offset that is negative.
void MoveBytes(const TransferMode& mode, PhaseStreams& streams, int64_t offset, int64_t length) {
  if (length <= 0 || offset < 0) return;
  RipSide(mode, streams).SetPosition(offset);
  streams.dest->CopyExact(*streams.source, length);
}

// One companion slice: "sector data" (tails) or "sector head" (heads).
struct Slice {
  const char* role;
  std::string (*file_name)(const std::string&);
  int32_t part_size;
  const char* size_label;
};

// One transfer: what the mode does, its arguments as typed, the layout and
// the console, and the two numbers once the checks have read them.
struct Transfer {
  const TransferMode& mode;
  const TransferArguments& args;
  const SectorLayout& layout;
  const Console& console;
  int64_t lba = 0, size = 0;
};

// The tail or head phase.  False when one of its opens failed (its line is
// printed); copy failures are thrown to the caller.
bool RunSlicePhase(const Transfer& transfer, const Slice& slice, int64_t span,
                   PhaseStreams* streams) {
  const TransferMode& mode = transfer.mode;
  const std::string& rip = transfer.args.rip;
  PhaseNames names = NamesFor(mode, slice.file_name(rip), slice.file_name(transfer.args.cut));
  const std::string role = std::string(" ") + slice.role + " file!";
  if (!OpenOrSay(&streams->dest, names.dest, mode.dest_kind,
                 "Cannot create <" + names.dest + ">" + role, transfer.console,
                 DestRules(mode, rip)) ||
      !OpenOrSay(&streams->source, names.source, OpenKind::Read,
                 "Cannot open <" + names.source + ">" + role, transfer.console))
    return false;
  EmptyCreated(mode, *streams);
  const int64_t length = span * slice.part_size;
  const int64_t offset = transfer.lba * slice.part_size;
  if (slice.part_size > 0) MoveBytes(mode, *streams, offset, length);
  transfer.console.Line(slice.size_label + Dec(streams->dest->Size()));
  transfer.console.Line("Length/Offset: " + Dec(length) + "/" + Dec(offset));
  return true;
}

// The checks: existence, the first open, the two numbers, the second open,
// the header lines, the range test and the size check.  Nothing is written.
// False when one of them ended the mode (its line is printed); else the
// numbers are in *transfer and the data phase's streams in *data.
bool RunChecks(Transfer* transfer, PhaseStreams* data) {
  const TransferMode& mode = transfer->mode;
  const TransferArguments& args = transfer->args;
  const Console& console = transfer->console;
  PhaseNames names = NamesFor(mode, args.rip, args.cut);
  if (!FileExists(names.source)) {
    console.Line("File <" + names.source + "> not found!");
    return false;
  }
  if (!OpenOrSay(&data->source, names.source, OpenKind::Read,
                 "Cannot open <" + names.source + "> " + mode.source_role + " file!", console))
    return false;
  int32_t number;
  if (!ParseInt32(args.lba_text, &number)) {
    console.Line("Wring number: <" + args.lba_text + "> (LBA)");  // "Wring": the program's own line
    return false;
  }
  transfer->lba = std::llabs(static_cast<int64_t>(number));
  if (!ParseInt32(args.size_text, &number)) {
    console.Line("Wring number: <" + args.size_text + "> (filesize)");
    return false;
  }
  transfer->size = number;
  if (!OpenOrSay(&data->dest, names.dest, mode.dest_kind,
                 "Cannot create <" + names.dest + "> " + mode.dest_role + " file!", console,
                 DestRules(mode, args.rip)))
    return false;

  console.Line(mode.header);
  console.Line(SettingsLine(transfer->layout));
  const int64_t data_size = transfer->layout.DataSize, size = transfer->size;
  if (transfer->lba * data_size + size > RipSide(mode, *data).Size()) {
    console.Line("Start LBA <" + Dec(transfer->lba) + "> is too big!");
    return false;
  }
  if (mode.size_check == SizeCheck::FramesLine) {
    const int64_t frames = size / data_size;
    if (size % data_size == 0)
      console.Line("Frames OK: " + Dec(frames));
    else
      console.Line("Wrong file size! Frames < " + Dec(frames) +
                   "; need: " + Dec((frames + 1) * data_size) + " bytes.");
  } else if (size != CutSide(mode, *data).Size()) {
    console.Line("Real file size <" + Dec(CutSide(mode, *data).Size()) + "> is not equal to <" +
                 Dec(size) + "> !");
    return false;
  }
  return true;
}

// The data phase: the file's bytes at the data offset, then its two lines.
// Copy failures are thrown to the caller.
void RunDataPhase(const Transfer& transfer, PhaseStreams* data) {
  const int64_t data_offset = transfer.lba * transfer.layout.DataSize;
  EmptyCreated(transfer.mode, *data);
  MoveBytes(transfer.mode, *data, data_offset, transfer.size);
  transfer.console.Line(transfer.mode.cut_size_label + Dec(CutSide(transfer.mode, *data).Size()));
  transfer.console.Line("Sector/Offset: " + Dec(transfer.lba) + "/" + Dec(data_offset));
  data->Release();
}

}  // namespace

void RunTransfer(const TransferMode& mode, const TransferArguments& args,
                 const SectorLayout& layout, const Console& console) {
  Transfer transfer{mode, args, layout, console};
  PhaseStreams data;
  if (!RunChecks(&transfer, &data)) return;

  // The copying phases: every stream failure but their own opens is
  // "ERROR!".  Each phase releases its streams when it is done (the run's
  // locks keep other programs out between the phases); a phase that stops
  // leaves its streams to the end of the mode.
  const int64_t span = SectorSpan(transfer.size, layout.DataSize);
  PhaseStreams tails, heads;
  try {
    RunDataPhase(transfer, &data);
    if (!RunSlicePhase(transfer,
                       {"sector data", TailFileName, layout.TailSize, "Sector data size: "}, span,
                       &tails))
      return;
    tails.Release();
    if (!RunSlicePhase(transfer,
                       {"sector head", HeadFileName, layout.HeadSize, "Sector head size: "}, span,
                       &heads))
      return;
    heads.Release();
    console.Line("Done!");
  } catch (const EStreamError&) {
    console.Line("ERROR!");
  }
}
