// Windows' reservations of address space: reserved pages cost no commit charge until committed.
#include <windows.h>

#include <new>

#include "platform/large_memory.hpp"

namespace tw {

void* reserveAddressSpace(size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

void commitAddressSpace(void* base, size_t from, size_t to) {
  if (::VirtualAlloc(static_cast<uint8_t*>(base) + from, to - from, MEM_COMMIT, PAGE_READWRITE) ==
      nullptr) {
    throw std::bad_alloc();
  }
}

void releaseAddressSpace(void* base, size_t) noexcept {
  ::VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace tw
