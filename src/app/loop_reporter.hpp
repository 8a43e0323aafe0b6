// What the sample loop says, in track order: it tells a reporter, and the program's reporter
// says it on the console. Tests and fuzz harnesses hand the loop a silent one.
#pragma once

#include <string>
#include <string_view>

#include "platform/utc_time.hpp"

namespace tw {

// The warnings of one payload. Their text is made as the payload is decoded, on either thread,
// so that saying them takes no memory: whatever was decoded before memory ran out is said
// before the report.
class PayloadWarnings {
 public:
  // The payload, at `cts` on the track's timeline, could not be read.
  void failed(double cts, std::string_view error);
  // Its list of `key` is dropped for a value JSON cannot hold, whose name is `value`.
  void dropped(double cts, std::string_view key, std::string_view value);

  bool empty() const { return text_.empty(); }
  std::string_view text() const { return text_; }

 private:
  void start(double cts);

  std::string text_;
};

class LoopReporter {
 public:
  virtual ~LoopReporter() = default;
  // The track has samples but a timescale of 0: every CTS is taken as 0.
  virtual void noTimescale() = 0;
  // The track's first GPS base time.
  virtual void firstBaseTime(UtcTime time) = 0;
  // What went wrong with one payload; never empty.
  virtual void warnings(const PayloadWarnings& warnings) = 0;
  // Every payload is decoded; the files come next.
  virtual void allDecoded() = 0;
};

// Warnings on standard error, the rest on standard output, in the program's words.
class ConsoleReporter final : public LoopReporter {
 public:
  void noTimescale() override;
  void firstBaseTime(UtcTime time) override;
  void warnings(const PayloadWarnings& warnings) override;
  void allDecoded() override;
};

class SilentReporter final : public LoopReporter {
 public:
  void noTimescale() override {}
  void firstBaseTime(UtcTime) override {}
  void warnings(const PayloadWarnings&) override {}
  void allDecoded() override {}
};

}  // namespace tw
