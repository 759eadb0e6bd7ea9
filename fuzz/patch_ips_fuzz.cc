// The IPS reader on arbitrary bytes: no crash, bounded work, every byte put
// inside the largest file an IPS patch reaches.
#include "disc/patch/ips_patch.h"
#include "patch_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  patch_fuzz::Run(
      data, size,
      [](PatchBytes& patch, patch_fuzz::MemorySource& source, patch_fuzz::MemoryTarget& target) {
        const PatchFacts facts = ReadIps(patch, source, target);
        if (target.size() > kMaxIpsTarget || facts.target_size > kMaxIpsTarget + source.Size())
          std::abort();
      });
  return 0;
}
