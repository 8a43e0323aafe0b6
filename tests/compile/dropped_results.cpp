// Compiled by the tests alone, under the build's warnings: with DROP_ERROR or DROP_RESULT it must
// not compile, since an error that nobody looks at is a failure gone unnoticed.
#include "platform/error.hpp"

tw::Error check();
tw::Result<int> count();

bool caller() {
#if defined(DROP_ERROR)
  check();
#elif defined(DROP_RESULT)
  count();
#endif
  if (tw::Error e = check()) return false;
  return count().ok();
}
