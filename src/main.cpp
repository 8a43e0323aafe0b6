#include "main.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

#include "mp4_extractor.hpp"
#include "parser.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/number_format.hpp"
#include "platform/utc_time.hpp"
#include "writer.hpp"

namespace tw {
namespace {

// The input file stays open until the run ends.
std::unique_ptr<InputFile> g_input;

template <class T>
void appendAll(std::vector<T>& to, std::vector<T>& from) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), from.begin(), from.end());
  }
}

}  // namespace

void pauseAndExit() {
  writeStdout("\n按 Enter 键退出...\n");
  waitForEnter();
  g_input.reset();
  std::exit(0);
}

void handleError(const std::string& message) {
  writeStderr("\n错误: " + message + "\n");
  pauseAndExit();
}

OutputPaths deriveOutputPaths(const std::string& inputPath) {
  size_t cut = inputPath.size();
  for (size_t i = inputPath.size(); i-- > 0;) {
    char c = inputPath[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      cut = i;
      break;
    }
  }
  std::string base = inputPath.substr(0, cut);
  return {base + ".json", base + ".gpx"};
}

void runSampleLoop(const std::vector<Mp4Sample>& samples, uint32_t timescale,
                   const OutputPaths& paths) {
  if (timescale == 0 && !samples.empty()) {
    // Without a timescale there is no timeline; keep every value rather than write NaN times.
    writeStderr("警告: 轨道的时间单位 (timescale) 为 0，无法计算样本时间，所有 CTS 均按 0 处理\n");
  }
  Telemetry total;
  std::optional<UtcTime> firstBaseTime;
  uint64_t sum = 0;
  for (const Mp4Sample& sample : samples) {
    double cts = timescale == 0 ? 0.0 : double(sum) / double(timescale) * 1000;
    Result<Telemetry> r = ParseSamplePayload(sample.Data, timescale, sample.Duration, cts);
    if (r.err) {
      writeStderr("警告: 解析样本时出错 (CTS: " + fixedString(cts, 2) + "ms): " + r.err.message() +
                  "\n");
    } else {
      Telemetry& t = r.value;
      if (!firstBaseTime && t.GpsBaseTime) {
        firstBaseTime = t.GpsBaseTime;
        char buf[40];
        char* end = formatTimeSeconds(buf, *firstBaseTime);
        writeStdout("成功找到GPS起始UTC时间: " + std::string(buf, end) + "\n");
      }
      appendAll(total.Accl, t.Accl);
      appendAll(total.Gyro, t.Gyro);
      appendAll(total.Grav, t.Grav);
      appendAll(total.Gps5, t.Gps5);
      appendAll(total.Gps9, t.Gps9);
    }
    sum += sample.Duration;
  }

  writeStdout("所有样本解析完成，正在写入文件...\n");
  total.GpsBaseTime = firstBaseTime;
  if (Error err = writeJsonFile(paths.json, total)) {
    handleError("写入 JSON 文件失败: " + err.message());
  }
  if (Error err = writeGpxFile(paths.gpx, total)) {
    handleError("写入 GPX 文件失败: " + err.message());
  }
}

void runMain(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    handleError("使用方法: 将一个 GoPro MP4 文件拖拽到此程序的 exe 文件上。");
  }
  const std::string& inputPath = args[1];
  writeStdout("正在处理文件: " + inputPath + "\n");
  OutputPaths paths = deriveOutputPaths(inputPath);

  Result<std::unique_ptr<InputFile>> opened = InputFile::open(inputPath);
  if (opened.err) handleError("无法打开文件: " + opened.err.message());
  g_input = std::move(opened.value);

  ExtractResult extracted = extractGpmfSamples(*g_input);
  if (extracted.err) handleError("提取 GPMF 样本失败: " + extracted.err.message());
  writeStdout("提取了 " + std::to_string(extracted.samples.size()) +
              " 个 GPMF 数据样本，时间单位 (timescale): " + std::to_string(extracted.timescale) +
              "\n");

  runSampleLoop(extracted.samples, extracted.timescale, paths);

  writeStdout("\n所有操作已完成！\n");
  pauseAndExit();
}

}  // namespace tw

// The tests compile this unit without its entry point.
#ifndef TW_NO_ENTRY_POINT
#ifdef _WIN32
// The UTF-16 command line, so that any file name arrives intact (linked with -municode).
int wmain(int argc, wchar_t** argv) {
  tw::runMain(tw::utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  tw::runMain(tw::utf8Arguments(argc, argv));
}
#endif
#endif
