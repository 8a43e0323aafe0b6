// The front end: the command line, the output paths, the error report and the Enter prompt.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/sample_loop.hpp"

namespace tw {

// Writes the message as an error report, then runs the Enter prompt; never returns.
[[noreturn]] void handleError(const std::string& message);
// The Enter prompt that ends every run with exit status 0; never returns.
[[noreturn]] void pauseAndExit();

// The input path less its extension (found by a backward scan that stops at "/" or "\"),
// followed by ".json" and ".gpx".
OutputPaths deriveOutputPaths(const std::string& inputPath);

// Runs `run`; running out of memory, or an exception such as a ContractViolation, comes back
// as the error the report shows ("内存不足，无法完成处理", "程序内部错误，无法完成处理 (REASON)")
// after the stack has unwound.
Error guardedRun(const std::function<Error()>& run);

// The whole run for the given command-line words (UTF-8): the one place where a failure, or
// running out of memory, becomes the error report. Never returns.
[[noreturn]] void runMain(const std::vector<std::string>& args);

}  // namespace tw
