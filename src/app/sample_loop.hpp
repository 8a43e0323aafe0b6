// The sample loop: every sample of the track decoded on its timeline into the store of its
// readings, which the writers then read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/loop_reporter.hpp"
#include "gpmf/track_readings.hpp"
#include "mp4/sample_list.hpp"

namespace tw {

// What a loop did, for tests that do not depend on the machine's speed: the payloads decoded on
// the second thread.
struct LoopCounts {
  size_t onSecondThread = 0;
};

// Decodes every sample on the track's timeline, and tells `reporter` in track order what there
// is to say: payloads that fail and lists dropped for values JSON cannot hold, the first base
// time. The readings view the samples' bytes, so the samples must outlive the store.
// `counts`, when given, adds what the loop did.
TrackReadings runSampleLoop(const SampleList& samples, uint32_t timescale, LoopReporter& reporter,
                            LoopCounts* counts = nullptr);
TrackReadings runSampleLoop(SampleList&&, uint32_t, LoopReporter&, LoopCounts* = nullptr) = delete;

}  // namespace tw
