// GPMF track discovery and sample table expansion over a file image, and the search of the
// media data of a file without a complete index.
#include <cstddef>
#include <cstdint>

#include "app/acquire.hpp"
#include "check.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tw::MemoryFile in({data, size});
  tw::Result<tw::AcquiredSamples> r = tw::acquireSamples(in, nullptr);
  if (!r.ok()) return 0;
  // The samples never hold more bytes than the file has.
  uint64_t total = 0;
  for (const tw::Mp4Sample& s : r.value().samples) total += s.Data.size();
  FUZZ_CHECK(total <= size);
  return 0;
}
