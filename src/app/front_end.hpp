// The front end, where a run starts and ends: the command line, the steps of a run (open,
// acquire the samples, decode them, write the files), the error report and the Enter prompt.
#pragma once

#include <functional>
#include <string_view>

#include "platform/error.hpp"

namespace tw {

// Writes the message as an error report, then runs the Enter prompt; never returns. Takes no
// memory, so that running out of it can be reported.
[[noreturn]] void handleError(std::string_view message);
// The Enter prompt that ends every run with exit status 0; never returns.
[[noreturn]] void pauseAndExit();

// Runs `run`; running out of memory, or an exception such as a ContractViolation, comes back
// as the error the report shows ("内存不足，无法完成处理", "程序内部错误，无法完成处理 (REASON)")
// after the stack has unwound. When even that error finds no memory, std::bad_alloc escapes.
Error guardedRun(const std::function<Error()>& run);

// The whole run for the command line as the system gives it: the one place where a failure, or
// running out of memory, becomes the error report. Nothing outside the guarded run allocates,
// so running out of memory anywhere ends in the report. Never returns.
#ifdef _WIN32
[[noreturn]] void runMain(int argc, wchar_t** argv);
#else
[[noreturn]] void runMain(int argc, char** argv);
#endif

}  // namespace tw
