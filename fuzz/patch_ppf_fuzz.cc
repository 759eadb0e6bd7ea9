// The PPF reader on arbitrary bytes, applied and undone: no crash, every
// read inside the source, a target no shorter than the source.
#include "disc/patch/ppf_patch.h"
#include "patch_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (PatchWay way : {PatchWay::Apply, PatchWay::Undo})
    patch_fuzz::Run(data, size,
                    [way](PatchBytes& patch, patch_fuzz::MemorySource& source,
                          patch_fuzz::MemoryTarget& target) {
                      const PatchFacts facts = ReadPpf(patch, source, target, way);
                      if (facts.target_size < source.Size() || target.size() > facts.target_size)
                        std::abort();
                    });
  return 0;
}
