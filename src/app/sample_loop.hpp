// The sample loop: every sample of the track decoded on its timeline into the store of its
// readings, which the writers then read.
#pragma once

#include <cstdint>

#include "gpmf/track_readings.hpp"
#include "mp4/sample_list.hpp"

namespace tw {

// What a loop did, for tests that do not depend on the machine's speed: the payloads decoded on
// the second thread.
struct LoopCounts {
  size_t onSecondThread = 0;
};

// Decodes every sample on the track's timeline. Payloads that fail, and lists dropped for
// values JSON cannot hold, are warnings on standard error; the first base time is announced on
// standard output. The readings view the samples' bytes. `counts`, when given, adds what the
// loop did.
TrackReadings runSampleLoop(const SampleList& samples, uint32_t timescale,
                            LoopCounts* counts = nullptr);

}  // namespace tw
