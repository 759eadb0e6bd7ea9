#include "cli/write.h"

#include "cli/slice_transfer.h"

void WriteToRip(const std::string& rip, const std::string& lba_text, const std::string& size_text,
                const std::string& cut, const SectorLayout& layout, const Console& console) {
  static const TransferMode write = {
      .direction = Direction::CutToRip,
      .dest_kind = OpenKind::ReadWrite,
      .source_role = "data",
      .dest_role = "RIP",
      .header = "Write from file to RIP",
      .size_check = SizeCheck::EqualsCutFile,
      .cut_size_label = "Input file size: ",
  };
  RunTransfer(write, {rip, lba_text, size_text, cut}, layout, console);
}
