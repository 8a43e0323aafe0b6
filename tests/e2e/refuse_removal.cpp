// Preloaded into the program (LD_PRELOAD, glibc only), it refuses to rename or remove the
// program's temporary files (".trackwright-…"), as a folder whose permissions changed while
// the run wrote refuses both: the end-to-end tests see what the user is then told. Every other
// file is renamed and removed as usual.
#include <cerrno>

#include "shim.hpp"

using tw_shim::next;
using tw_shim::ours;

extern "C" {

int rename(const char* from, const char* to) {
  if (!ours(from)) return next<int (*)(const char*, const char*)>("rename")(from, to);
  errno = EACCES;
  return -1;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (!ours(from)) {
    return next<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
  }
  errno = EACCES;
  return -1;
}

int unlink(const char* path) {
  if (!ours(path)) return next<int (*)(const char*)>("unlink")(path);
  errno = EACCES;
  return -1;
}

int unlinkat(int dir, const char* path, int flags) {
  if (!ours(path)) return next<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
  errno = EACCES;
  return -1;
}

}  // extern "C"
