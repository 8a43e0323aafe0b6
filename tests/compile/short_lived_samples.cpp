// Compiled by the tests alone: with LOOP_OVER_TEMPORARY or READINGS_OF_TEMPORARY it must not
// compile, since the store's readings view the samples' bytes, which would be gone with the
// statement.
#include "app/loop_reporter.hpp"
#include "app/sample_loop.hpp"
#include "support/telemetry.hpp"

tw::SampleList someSamples();

size_t payloads(tw::LoopReporter& reporter) {
#if defined(LOOP_OVER_TEMPORARY)
  const tw::TrackReadings gone = tw::runSampleLoop(someSamples(), 1000, reporter);
#elif defined(READINGS_OF_TEMPORARY)
  const tw::TrackReadings gone = tw::readingsOf(someSamples(), 1000);
#endif
  const tw::SampleList samples = someSamples();
  return tw::runSampleLoop(samples, 1000, reporter).count(0) +
         tw::readingsOf(samples, 1000).count(0);
}
