// The media search against the search as it was first written (test support), on a region of
// any bytes whose start and end in the file come from the input's first two bytes: the same
// samples, byte for byte, each of the duration the search gives, or a failure where the first
// search finds none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "check.hpp"
#include "gpmf/media_scan.hpp"
#include "support/first_search.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size < 2 || size > 16384) return -1;
  const size_t begin = 2 + data[0] % 8, cut = data[1] % 8;
  if (size < begin + cut) return 0;
  const std::span<const uint8_t> file(data, size);
  MemoryFile in(file);
  const Result<SampleList> got = findPayloadsInMediaData(in, {begin, size - cut}, nullptr);
  const std::vector<std::vector<uint8_t>> want =
      testing::firstSearch(file.subspan(begin, size - begin - cut));
  if (!got.ok()) {
    FUZZ_CHECK(want.empty());
    return 0;
  }
  FUZZ_CHECK(got.value().size() == want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Mp4Sample s = got.value()[i];
    FUZZ_CHECK(s.Duration == kFoundDuration);
    FUZZ_CHECK(s.Data.size() == want[i].size() &&
               std::memcmp(s.Data.data(), want[i].data(), want[i].size()) == 0);
  }
  return 0;
}
