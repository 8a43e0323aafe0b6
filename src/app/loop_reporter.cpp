/*
 * Puts the loop's messages into words: a payload's warnings gather in one string as finished
 * lines, which the console reporter later writes unchanged, while the other notices go straight to
 * the console.
 */
#include "app/loop_reporter.hpp"

#include <cstring>

#include "platform/console.hpp"
#include "platform/number_format.hpp"

namespace tw {

// Leaves the line open after the CTS; the caller must add the reason and the newline.
void PayloadWarnings::start(double cts) {
  text_ += "警告: 解析样本时出错 (CTS: ";
  char number[kMaxNumberChars];
  text_.append(number, formatFixed(number, cts, 2));
  text_ += "ms): ";
}

void PayloadWarnings::failed(double cts, std::string_view error) {
  start(cts);
  text_ += error;
  text_ += '\n';
}

void PayloadWarnings::dropped(double cts, std::string_view key, std::string_view value) {
  start(cts);
  text_ += '\'';
  text_ += key;
  text_ += "' 含有无效数值 (";
  text_ += value;
  text_ += ")，已跳过这一段的 ";
  text_ += key;
  text_ += " 数据\n";
}

void ConsoleReporter::noTimescale() {
  writeStderr("警告: 轨道的时间单位 (timescale) 为 0，无法计算样本时间，所有 CTS 均按 0 处理\n");
}

void ConsoleReporter::firstBaseTime(UtcTime time) {
  // Made on the stack: the first base time may be said just before the report of no memory.
  static constexpr std::string_view kFound = "成功找到GPS起始UTC时间: ";
  // A character literal is one byte in C++, so the last term is the newline's room.
  char line[kFound.size() + kMaxTimeChars + sizeof '\n'];
  std::memcpy(line, kFound.data(), kFound.size());
  char* end = formatTimeSeconds(line + kFound.size(), time);
  *end++ = '\n';
  // No terminating zero is written, so the length comes from `end`.
  writeStdout(std::string_view(line, size_t(end - line)));
}

void ConsoleReporter::warnings(const PayloadWarnings& warnings) {
  writeStderr(warnings.text());
}

void ConsoleReporter::allDecoded() {
  writeStdout("所有样本解析完成，正在写入文件...\n");
}

}  // namespace tw
