// Preloaded into the program (LD_PRELOAD, glibc only) for the end-to-end tests, it answers or
// notes a few system calls as the environment asks:
//   TW_TAKEN_NAMES=N    the first N links of the program's temporary files (linkat to a
//                       ".trackwright-…" name) fail with EEXIST, as when another process took
//                       the name first;
//   TW_WRITES_LOG=FILE  the size of each write to standard error is added to FILE, a line each,
//                       so that a test sees how a report was written, not only what;
//   TW_INTERRUPT_NAMED=1  right after a temporary file gets its name, SIGINT goes to the whole
//                       process group, as Ctrl+C in a console sends it;
//   TW_KILL_NAMER=before|after|renamed  the process that gives a temporary file its name is
//                       killed on its own (SIGKILL) just before it does, just after, or once
//                       it has renamed the file into place.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shim.hpp"

namespace {

using tw_shim::next;
using tw_shim::ours;

using WriteFn = ssize_t (*)(int, const void*, size_t);

// Kills this process (SIGKILL) where TW_KILL_NAMER asks, once: a child made by vfork writes the
// flag into the memory of the process it came from.
void killNamerAt(const char* when) {
  static bool killed = false;
  const char* asked = std::getenv("TW_KILL_NAMER");
  if (killed || asked == nullptr || std::strcmp(asked, when) != 0) return;
  killed = true;
  ::kill(::getpid(), SIGKILL);
}

long takenLeft = -1;  // -1: not read yet
int writesLog = -2;   // -2: not opened yet; -1: none asked for

}  // namespace

extern "C" {

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  // Looked up once: a later call may come from a child that shares our memory (vfork).
  using LinkatFn = int (*)(int, const char*, int, const char*, int);
  static const LinkatFn real = next<LinkatFn>("linkat");
  if (takenLeft < 0) {
    const char* n = std::getenv("TW_TAKEN_NAMES");
    takenLeft = n ? std::atol(n) : 0;
  }
  if (ours(to) && takenLeft > 0) {
    takenLeft--;
    errno = EEXIST;
    return -1;
  }
  if (ours(to)) killNamerAt("before");
  const int linked = real(fromDir, from, toDir, to, flags);
  if (linked == 0 && ours(to) && std::getenv("TW_INTERRUPT_NAMED") != nullptr) ::kill(0, SIGINT);
  if (linked == 0 && ours(to)) killNamerAt("after");
  return linked;
}

int rename(const char* from, const char* to) {
  using RenameFn = int (*)(const char*, const char*);
  static const RenameFn real = next<RenameFn>("rename");
  const int renamed = real(from, to);
  if (renamed == 0 && ours(from)) killNamerAt("renamed");
  return renamed;
}

ssize_t write(int fd, const void* data, size_t n) {
  static const WriteFn real = next<WriteFn>("write");
  if (fd == 2) {
    if (writesLog == -2) {
      const char* path = std::getenv("TW_WRITES_LOG");
      writesLog = path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (writesLog >= 0) {
      char line[24];
      const int len = std::snprintf(line, sizeof line, "%zu\n", n);
      real(writesLog, line, size_t(len));
    }
  }
  return real(fd, data, n);
}

}  // extern "C"
