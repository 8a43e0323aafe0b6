// Decoding one payload (one sample of the GPMF track) into its records.
#pragma once

#include <cstdint>
#include <span>

#include "gpmf/records.hpp"
#include "platform/error.hpp"

namespace tw {

// The records of every stream whose kind the stream-kind table holds (the last stream of a kind
// wins), the first base time of any stream, and each kind's last stream for the clock. Fails
// only when the units cannot be read to the clean end, with that error unchanged.
Result<Telemetry> ParseSamplePayload(std::span<const uint8_t> payload, uint32_t timescale,
                                     uint32_t duration, double payloadCts);

}  // namespace tw
