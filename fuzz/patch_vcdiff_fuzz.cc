// The VCDIFF reader on arbitrary bytes: no crash, every copy inside its
// segment, each window's bytes put whole and in order.
#include "disc/patch/vcdiff_patch.h"
#include "patch_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  patch_fuzz::Run(
      data, size,
      [](PatchBytes& patch, patch_fuzz::MemorySource& source, patch_fuzz::MemoryTarget& target) {
        const PatchFacts facts = ReadVcdiff(patch, source, target);
        if (facts.target_size != target.size()) std::abort();
      });
  return 0;
}
