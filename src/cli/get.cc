/*
 * Describes the cut as a TransferMode, with the RIP as source and a created file as destination,
 * and leaves checks and copying to RunTransfer.
 */
#include "cli/get.h"

#include "cli/slice_transfer.h"

void GetFromRip(const std::string& rip, const std::string& lba_text, const std::string& size_text,
                const std::string& cut, const SectorLayout& layout, const Console& console) {
  // FramesLine only reports a size that is not whole sectors; the cut still goes on.
  static const TransferMode get = {
      .direction = Direction::RipToCut,
      .dest_kind = OpenKind::Create,
      .source_role = "RIP",
      .dest_role = "output",
      .header = "Get from RIP to file",
      .size_check = SizeCheck::FramesLine,
      .cut_size_label = "Output file size: ",
  };
  RunTransfer(get, {rip, lba_text, size_text, cut}, layout, console);
}
