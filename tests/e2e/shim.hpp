// What the preloaded shims share: the next definition of a call they stand in for, and whether
// a path is one of the program's temporary files.
#pragma once

#include <dlfcn.h>

#include <cstring>

namespace tw_shim {

// The call `name` as the next library defines it, the one the shim passes calls on to.
template <class F>
F next(const char* name) {
  static_assert(sizeof(F) == sizeof(void*));
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether `path` names one of the program's temporary files (".trackwright-…").
inline bool ours(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return std::strncmp(slash ? slash + 1 : path, ".trackwright-", 13) == 0;
}

}  // namespace tw_shim
