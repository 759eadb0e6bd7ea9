#include "cli/write.h"

#include "cli/slice_transfer.h"

void WriteToRip(const std::string& rip, const std::string& lba_text, const std::string& size_text,
                const std::string& cut, const SectorLayout& layout, const Console& console) {
  static const TransferMode write = {
      Direction::CutToRip,      OpenKind::ReadWrite, "data", "RIP", "Write from file to RIP",
      SizeCheck::EqualsCutFile, "Input file size: ",
  };
  RunTransfer(write, rip, lba_text, size_text, cut, layout, console);
}
