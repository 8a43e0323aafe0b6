// Windows console: Unicode text on a console whatever its code page, UTF-8 bytes when
// redirected.
#include <windows.h>

#include <algorithm>

#include "platform/console.hpp"
#include "platform/utf16.hpp"

namespace tw {
namespace {

bool isConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void writeTo(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (isConsole(h)) {
    std::u16string wide = utf16FromUtf8(text);
    size_t done = 0;
    while (done < wide.size()) {
      // Older consoles refuse very long writes; a message is far shorter than this.
      size_t want = std::min<size_t>(wide.size() - done, 8192);
      if (want < wide.size() - done && wide[done + want - 1] >= 0xD800 &&
          wide[done + want - 1] <= 0xDBFF) {
        --want;  // keep a surrogate pair in one piece
      }
      DWORD n = 0;
      if (!WriteConsoleW(h, wide.data() + done, DWORD(want), &n, nullptr) || n == 0) return;
      done += n;
    }
    return;
  }
  while (!text.empty()) {
    DWORD n = 0;
    DWORD want = DWORD(std::min<size_t>(text.size(), size_t(1) << 30));
    if (!WriteFile(h, text.data(), want, &n, nullptr) || n == 0) return;  // nowhere to report
    text.remove_prefix(n);
  }
}

// One character from the console, as UTF-8; empty at the end or on failure.
std::string readConsoleCharacter(HANDLE h) {
  wchar_t unit[2];
  DWORD n = 0;
  if (!ReadConsoleW(h, &unit[0], 1, &n, nullptr) || n == 0) return "";
  std::u16string character(1, char16_t(unit[0]));
  if (unit[0] >= 0xD800 && unit[0] <= 0xDBFF && ReadConsoleW(h, &unit[1], 1, &n, nullptr) &&
      n == 1) {
    character += char16_t(unit[1]);
  }
  return utf8FromUtf16(character);
}

}  // namespace

bool stdoutIsConsole() {
  return isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

void writeToStream(int stream, std::string_view text) {
  writeTo(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, text);
}

void failedWritesAreErrors() {
  // Windows has no such signals: a failed WriteFile already is an error.
}

void waitForEnter() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (isConsole(h)) {
    std::string pending;
    size_t next = 0;
    waitForLine([&]() -> int {
      if (next == pending.size()) {
        pending = readConsoleCharacter(h);
        next = 0;
        if (pending.empty()) return -1;
      }
      return static_cast<unsigned char>(pending[next++]);
    });
    return;
  }
  waitForLine([h]() -> int {
    unsigned char b;
    DWORD n = 0;
    if (!ReadFile(h, &b, 1, &n, nullptr) || n != 1) return -1;
    return b;
  });
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::wstring_view word(argv[i]);
    args.push_back(utf8FromUtf16(std::u16string(word.begin(), word.end())));
  }
  return args;
}

}  // namespace tw
