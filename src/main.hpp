// The run driver: front end, error report, Enter prompt and the sample loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models.hpp"
#include "platform/error.hpp"

namespace tw {

// Writes the message as an error report, then runs the Enter prompt; never returns.
[[noreturn]] void handleError(const std::string& message);
// The Enter prompt that ends every run with exit status 0; never returns.
[[noreturn]] void pauseAndExit();

struct OutputPaths {
  std::string json;
  std::string gpx;
};
// The input path less its extension (found by a backward scan that stops at "/" or "\"),
// followed by ".json" and ".gpx".
OutputPaths deriveOutputPaths(const std::string& inputPath);

// A sample's start on the track's timeline in milliseconds, from the durations of all the
// samples before it; 0 for a timescale of 0, which gives no timeline.
double payloadCts(uint64_t durationSum, uint32_t timescale);

// Decodes every sample on the track's timeline and gathers all records, with the first GPS
// base time and the start of its payload. Payloads that fail are warnings on standard error;
// the first base time is announced on standard output.
Telemetry runSampleLoop(const std::vector<Mp4Sample>& samples, uint32_t timescale);

// Writes the JSON file, then the GPX file. A failure comes back with the context the user
// reads ("写入 JSON 文件失败: …"); after a failed JSON file no GPX file is written.
Error writeOutputFiles(const OutputPaths& paths, const Telemetry& total);

// Runs `run`; running out of memory, or an exception such as a ContractViolation, comes back
// as the error the report shows ("内存不足，无法完成处理", "程序内部错误，无法完成处理 (REASON)")
// after the stack has unwound.
Error guardedRun(const std::function<Error()>& run);

// The whole run for the given command-line words (UTF-8): the one place where a failure, or
// running out of memory, becomes the error report. Never returns.
[[noreturn]] void runMain(const std::vector<std::string>& args);

}  // namespace tw
