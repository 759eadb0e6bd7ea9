// The BPS reader on arbitrary bytes: no crash, every read inside the source
// and the target made so far, a target of the size the patch declares.
#include "disc/patch/bps_patch.h"
#include "patch_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  patch_fuzz::Run(
      data, size,
      [](PatchBytes& patch, patch_fuzz::MemorySource& source, patch_fuzz::MemoryTarget& target) {
        const PatchFacts facts = ReadBps(patch, source, target);
        if (facts.target_size != target.size()) std::abort();
      });
  return 0;
}
