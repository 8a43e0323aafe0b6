// Preloaded into the program (LD_PRELOAD, glibc only), it makes one call of one kind fail, as
// a card pulled, a failing disk or a full one would: the end-to-end tests sweep that call over
// every call of a run. Only calls on files count, not those on the console (descriptors 0 to
// 2); renames, links and removals count whatever they name.
//   TW_FAIL_IO=KIND:N[:HOW]  call N (from 1) of KIND fails. KIND: read (read, pread), seek
//                            (lseek), stat (fstat), write (write, pwrite), sync (fsync,
//                            fdatasync), close, rename (rename, renameat, renameat2), link
//                            (link, linkat), unlink (unlink, unlinkat). HOW: EIO (the
//                            default), ENOSPC, or short: a write that takes only half its
//                            bytes, without error.
//   TW_IO_COUNT=FILE         at exit, FILE receives "KIND COUNT" lines, one per kind.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shim.hpp"

namespace {

enum Kind { kRead, kSeek, kStat, kWrite, kSync, kClose, kRename, kLink, kUnlink, kKinds };
const char* const kNames[kKinds] = {"read",  "seek",   "stat", "write", "sync",
                                    "close", "rename", "link", "unlink"};

std::atomic<long> counts[kKinds];
int failKind = -1;
long failAt = 0;
int failErrno = EIO;
bool failShort = false;
std::atomic<bool> counting{false};

__attribute__((constructor)) void start() {
  if (const char* spec = std::getenv("TW_FAIL_IO")) {
    for (int k = 0; k < kKinds; ++k) {
      const size_t n = std::strlen(kNames[k]);
      if (std::strncmp(spec, kNames[k], n) == 0 && spec[n] == ':') {
        failKind = k;
        char* rest = nullptr;
        failAt = std::strtol(spec + n + 1, &rest, 10);
        if (rest && *rest == ':') {
          failShort = std::strcmp(rest + 1, "short") == 0;
          if (std::strcmp(rest + 1, "ENOSPC") == 0) failErrno = ENOSPC;
        }
      }
    }
  }
  counting = true;
}

__attribute__((destructor)) void finish() {
  counting = false;
  const char* path = std::getenv("TW_IO_COUNT");
  if (!path) return;
  if (FILE* f = std::fopen(path, "w")) {
    for (int k = 0; k < kKinds; ++k) std::fprintf(f, "%s %ld\n", kNames[k], counts[k].load());
    std::fclose(f);
  }
}

// Whether this call of `kind` (on `fd`, or -1 for a path) is the one that fails.
bool fails(Kind kind, int fd = -1) {
  if (!counting || (fd >= 0 && fd <= 2)) return false;
  return counts[kind].fetch_add(1) + 1 == failAt && failKind == kind;
}

using tw_shim::next;

#define NEXT(name, type)                      \
  static const auto real = next<type>(#name); \
  (void)real

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t n) {
  NEXT(read, ssize_t(*)(int, void*, size_t));
  if (fails(kRead, fd)) return errno = failErrno, -1;
  return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  NEXT(pread, ssize_t(*)(int, void*, size_t, off_t));
  if (fails(kRead, fd)) return errno = failErrno, -1;
  return real(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
  NEXT(pread64, ssize_t(*)(int, void*, size_t, off64_t));
  if (fails(kRead, fd)) return errno = failErrno, -1;
  return real(fd, buf, n, at);
}

off_t lseek(int fd, off_t offset, int whence) {
  NEXT(lseek, off_t(*)(int, off_t, int));
  if (fails(kSeek, fd)) return errno = failErrno, -1;
  return real(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  NEXT(lseek64, off64_t(*)(int, off64_t, int));
  if (fails(kSeek, fd)) return errno = failErrno, -1;
  return real(fd, offset, whence);
}

int fstat(int fd, struct stat* st) {
  NEXT(fstat, int (*)(int, struct stat*));
  if (fails(kStat, fd)) return errno = failErrno, -1;
  return real(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  NEXT(fstat64, int (*)(int, struct stat64*));
  if (fails(kStat, fd)) return errno = failErrno, -1;
  return real(fd, st);
}

ssize_t write(int fd, const void* buf, size_t n) {
  NEXT(write, ssize_t(*)(int, const void*, size_t));
  if (fails(kWrite, fd)) {
    if (failShort) return real(fd, buf, n > 1 ? n / 2 : n);
    return errno = failErrno, -1;
  }
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  NEXT(pwrite, ssize_t(*)(int, const void*, size_t, off_t));
  if (fails(kWrite, fd)) {
    if (failShort) return real(fd, buf, n > 1 ? n / 2 : n, at);
    return errno = failErrno, -1;
  }
  return real(fd, buf, n, at);
}

int fsync(int fd) {
  NEXT(fsync, int (*)(int));
  if (fails(kSync, fd)) return errno = failErrno, -1;
  return real(fd);
}

int fdatasync(int fd) {
  NEXT(fdatasync, int (*)(int));
  if (fails(kSync, fd)) return errno = failErrno, -1;
  return real(fd);
}

int close(int fd) {
  NEXT(close, int (*)(int));
  if (fails(kClose, fd)) {
    // As the system does: the descriptor is closed all the same.
    real(fd);
    return errno = failErrno, -1;
  }
  return real(fd);
}

int rename(const char* from, const char* to) {
  NEXT(rename, int (*)(const char*, const char*));
  if (fails(kRename)) return errno = failErrno, -1;
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  NEXT(renameat, int (*)(int, const char*, int, const char*));
  if (fails(kRename)) return errno = failErrno, -1;
  return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  NEXT(renameat2, int (*)(int, const char*, int, const char*, unsigned));
  if (fails(kRename)) return errno = failErrno, -1;
  return real(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  NEXT(link, int (*)(const char*, const char*));
  if (fails(kLink)) return errno = failErrno, -1;
  return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  NEXT(linkat, int (*)(int, const char*, int, const char*, int));
  if (fails(kLink)) return errno = failErrno, -1;
  return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  NEXT(unlink, int (*)(const char*));
  if (fails(kUnlink)) return errno = failErrno, -1;
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  NEXT(unlinkat, int (*)(int, const char*, int));
  if (fails(kUnlink)) return errno = failErrno, -1;
  return real(dir, path, flags);
}

}  // extern "C"
