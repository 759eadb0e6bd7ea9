#include "cli/get.h"

#include "cli/slice_transfer.h"

void GetFromRip(const std::string& rip, const std::string& lba_text, const std::string& size_text,
                const std::string& cut, const SectorLayout& layout, const Console& console) {
  static const TransferMode get = {
      Direction::RipToCut,   OpenKind::Create,     "RIP", "output", "Get from RIP to file",
      SizeCheck::FramesLine, "Output file size: ",
  };
  RunTransfer(get, rip, lba_text, size_text, cut, layout, console);
}
