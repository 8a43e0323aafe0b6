#include "app/front_end.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/acquire.hpp"
#include "app/loop_reporter.hpp"
#include "app/sample_loop.hpp"
#include "gpmf/media_scan.hpp"
#include "output/output_files.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"

namespace tw {
namespace {

// The report of running out of memory.
constexpr std::string_view kOutOfMemory = "内存不足，无法完成处理";

}  // namespace

void pauseAndExit() {
  writeStdout("\n按 Enter 键退出...\n");
  waitForEnter();
  std::exit(0);
}

void handleError(std::string_view message) {
  // Said without taking memory, since the report may be that there is none left: as one write
  // where it fits a line on the stack.
  static constexpr std::string_view kHead = "\n错误: ";
  char line[1024];
  if (message.size() < sizeof line - kHead.size()) {
    std::memcpy(line, kHead.data(), kHead.size());
    std::memcpy(line + kHead.size(), message.data(), message.size());
    line[kHead.size() + message.size()] = '\n';
    writeStderr(std::string_view(line, kHead.size() + message.size() + 1));
  } else {
    writeStderr(kHead);
    writeStderr(message);
    writeStderr("\n");
  }
  pauseAndExit();
}

namespace {

// How far a long scan of media data has come, on a console: one line rewritten in place, and
// cleared once the scan ends. A scan that ends within a moment shows nothing.
class ProgressLine {
 public:
  void show(uint64_t done, uint64_t total) {
    if (total <= kShownFrom || !console_) return;
    const int percent = int(double(done) / double(total) * 100);
    if (percent == shown_) return;
    shown_ = percent;
    writeStdout("\r正在扫描媒体数据: " + std::to_string(percent) + "%");
  }
  void clear() {
    // The widest line takes 22 columns: eight wide characters and ": 100%".
    if (shown_ >= 0) writeStdout("\r" + std::string(24, ' ') + "\r");
    shown_ = -1;
  }

 private:
  static constexpr uint64_t kShownFrom = uint64_t(256) << 20;
  const bool console_ = stdoutIsConsole();
  int shown_ = -1;
};

// The run up to the completion message. A failure comes back as the text of the error report.
Error convert(const std::vector<std::string>& args) {
  if (args.size() < 2)
    return Error::make("使用方法: 将一个 GoPro MP4 文件拖拽到此程序的 exe 文件上。");
  const std::string& inputPath = args[1];
  writeStdout("正在处理文件: " + inputPath + "\n");
  OutputPaths paths = deriveOutputPaths(inputPath);

  Result<std::unique_ptr<InputFile>> opened = InputFile::open(inputPath);
  if (!opened.ok()) return Error::wrap("无法打开文件: ", opened.err());
  // Open only until all sample bytes are in memory, however extraction ends (running out of
  // memory included), so that the video is free to be moved or deleted while the run writes
  // its files and waits for Enter.
  std::unique_ptr<InputFile> input = std::move(opened).value();
  ProgressLine progress;
  Result<AcquiredSamples> acquired =
      acquireSamples(*input, [&](uint64_t done, uint64_t total) { progress.show(done, total); });
  progress.clear();
  input.reset();
  if (!acquired.ok()) return Error::wrap("提取 GPMF 样本失败: ", acquired.err());
  const AcquiredSamples& track = acquired.value();
  if (track.fromMediaData) {
    static_assert(kFoundDuration * uint64_t(1000) % kFoundTimescale == 0, "whole milliseconds");
    writeStdout(
        "注意: 文件不完整（找不到完整的 moov box，可能是录制时断电或复制中断），"
        "已直接从媒体数据中找回 GPMF 数据，每个样本按 " +
        std::to_string(kFoundDuration * uint64_t(1000) / kFoundTimescale) + " 毫秒计时。\n");
  }
  writeStdout("提取了 " + std::to_string(track.samples.size()) +
              " 个 GPMF 数据样本，时间单位 (timescale): " + std::to_string(track.timescale) + "\n");

  ConsoleReporter console;
  const TrackReadings readings = runSampleLoop(track.samples, track.timescale, console);
  return writeOutputFiles(paths, readings);
}

// The reason of a library exception, when it can be shown as it is.
std::string asciiReason(const char* what) {
  std::string s(what);
  for (char c : s) {
    if (c < 32 || c > 126) return "";
  }
  return s.empty() ? s : " (" + s + ")";
}

}  // namespace

Error guardedRun(const std::function<Error()>& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    // Everything the run held is released by now, so the report itself is likely to have room.
    return Error::make(std::string(kOutOfMemory));
  } catch (const std::exception& e) {
    // A ContractViolation among them: its reason names the broken rule.
    return Error::make("程序内部错误，无法完成处理" + asciiReason(e.what()));
  }
}

#ifdef _WIN32
void runMain(int argc, wchar_t** argv) {
#else
void runMain(int argc, char** argv) {
#endif
  failedWritesAreErrors();
  Error err;
  try {
    // The command line is converted within the run: its words take memory too.
    err = guardedRun([&] { return convert(utf8Arguments(argc, argv)); });
  } catch (const std::bad_alloc&) {
    // Not even the report's text found room; the report is made without it.
    handleError(kOutOfMemory);
  }
  if (err) handleError(err.message());
  writeStdout("\n所有操作已完成！\n");
  pauseAndExit();
}

}  // namespace tw
