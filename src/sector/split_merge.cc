#include "sector/split_merge.h"

LoopEnd SplitPerPart(TFileStreamMy& image, TFileStreamMy& heads, TFileStreamMy& rip,
                     TFileStreamMy& tails, const SectorLayout& layout) {
  return RunUntilFailure([&] {
    heads.CopyExact(image, layout.HeadSize);
    rip.CopyExact(image, layout.DataSize);
    tails.CopyExact(image, layout.TailSize);
  });
}

LoopEnd MergePerPart(TFileStreamMy& heads, TFileStreamMy& rip, TFileStreamMy& tails,
                     TFileStreamMy& image, const SectorLayout& layout) {
  return RunUntilFailure([&] {
    image.CopyExact(heads, layout.HeadSize);
    image.CopyExact(rip, layout.DataSize);
    image.CopyExact(tails, layout.TailSize);
  });
}
