/*
 * Writes messages and reads the wait's input through the raw POSIX calls, retrying reads and
 * writes that a signal interrupts. Input is taken one byte at a time, so nothing after the byte
 * that ends the wait is consumed.
 */
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/console.hpp"

namespace tw {

void writeToStream(int stream, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(stream, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    // A write may accept only part of the text; the next round sends the rest.
    text.remove_prefix(size_t(n));
  }
}

bool stdoutIsConsole() {
  return ::isatty(1) == 1;
}

void failedWritesAreErrors() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void waitForEnter() {
  waitForLine([] {
    unsigned char b;
    for (;;) {
      ssize_t n = ::read(0, &b, 1);
      if (n == 1) return int(b);
      if (n < 0 && errno == EINTR) continue;
      return -1;
    }
  });
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tw
