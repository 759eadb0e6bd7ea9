// The UPS reader on arbitrary bytes: no crash, nothing put past the target
// size the patch declares.
#include "disc/patch/ups_patch.h"
#include "patch_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  patch_fuzz::Run(
      data, size,
      [](PatchBytes& patch, patch_fuzz::MemorySource& source, patch_fuzz::MemoryTarget& target) {
        const PatchFacts facts = ReadUps(patch, source, target);
        if (target.size() > facts.target_size) std::abort();
      });
  return 0;
}
