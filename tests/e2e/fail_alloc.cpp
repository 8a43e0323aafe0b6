// Preloaded into the program (LD_PRELOAD, glibc only), it makes one allocation fail: the
// end-to-end tests run a conversion once per allocation, failing each in turn.
//
//   TW_FAIL_ALLOC=N   the Nth allocation (from 1) returns null; later ones succeed
//   TW_ALLOC_COUNT=F  at exit, the number of allocations made is written to the file F
//
// Allocations are malloc, calloc, realloc (to a nonzero size), aligned_alloc, posix_memalign
// and memalign; operator new goes through malloc. They are counted, over all threads, from the
// moment the C library starts the program itself (its static initialisers, then main): what the
// loader and the libraries take for themselves before that is no point of ours to fail.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};
long g_failAt = 0;
const char* g_countFile = nullptr;

// Counts one allocation; true when it is the one to fail.
bool failsNow() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  if (g_count.fetch_add(1, std::memory_order_relaxed) + 1 != g_failAt) return false;
  errno = ENOMEM;
  return true;
}

__attribute__((destructor)) void writeCount() {
  if (g_countFile == nullptr) return;
  const int fd = ::open(g_countFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%ld\n", g_count.load());
  [[maybe_unused]] ssize_t written = ::write(fd, text, size_t(n));
  ::close(fd);
}

using StartMain = int (*)(int (*)(int, char**, char**), int, char**, void (*)(), void (*)(),
                          void (*)(), void*);

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
  return failsNow() ? nullptr : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  return failsNow() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept {
  // realloc(p, 0) frees p: not an allocation.
  if ((p == nullptr || size != 0) && failsNow()) return nullptr;
  return __libc_realloc(p, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return failsNow() ? nullptr : __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  return failsNow() ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
    return EINVAL;
  if (failsNow()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

// The C library calls this to start the program; counting starts here.
int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(),
                      void (*fini)(), void (*rtldFini)(), void* stackEnd) {
  if (const char* n = getenv("TW_FAIL_ALLOC")) g_failAt = atol(n);
  g_countFile = getenv("TW_ALLOC_COUNT");
  const auto next = reinterpret_cast<StartMain>(dlsym(RTLD_NEXT, "__libc_start_main"));
  g_armed = true;
  return next(main, argc, argv, init, fini, rtldFini, stackEnd);
}

}  // extern "C"
