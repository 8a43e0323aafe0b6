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
    // Converted a piece at a time on the stack, so that a message takes no memory (the report
    // of running out of it included). Older consoles refuse very long writes; a piece is far
    // shorter, and holds whole characters only.
    char16_t wide[4096];
    while (!text.empty()) {
      const size_t units = utf16FromUtf8(text, wide);
      size_t done = 0;
      while (done < units) {
        DWORD n = 0;
        if (!WriteConsoleW(h, wide + done, DWORD(units - done), &n, nullptr) || n == 0) return;
        done += n;
      }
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

// One character from the console as UTF-8 at `out`, which needs 6 bytes; returns its length,
// 0 at the end or on failure.
size_t readConsoleCharacter(HANDLE h, char* out) {
  char16_t unit[2];
  DWORD n = 0;
  if (!ReadConsoleW(h, &unit[0], 1, &n, nullptr) || n == 0) return 0;
  size_t units = 1;
  if (unit[0] >= 0xD800 && unit[0] <= 0xDBFF && ReadConsoleW(h, &unit[1], 1, &n, nullptr) &&
      n == 1) {
    units = 2;
  }
  return size_t(utf8FromUtf16(std::u16string_view(unit, units), out) - out);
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
    // Held on the stack, and reached through one reference, so that the wait takes no memory:
    // it may follow the report of running out of it.
    struct Pending {
      HANDLE h;
      char bytes[6] = {};
      size_t size = 0, next = 0;
    } pending{h};
    waitForLine([&pending]() -> int {
      if (pending.next == pending.size) {
        pending.size = readConsoleCharacter(pending.h, pending.bytes);
        pending.next = 0;
        if (pending.size == 0) return -1;
      }
      return static_cast<unsigned char>(pending.bytes[pending.next++]);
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
