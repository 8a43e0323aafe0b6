// Helpers shared by the tests of every layer.
#pragma once

#include "platform/error.hpp"

namespace tw::testing {

// Whether `target` (by identity) is the error or any error in its cause chain.
inline bool causedBy(Error e, const Error& target) {
  for (; e; e = e.cause()) {
    if (e == target) return true;
  }
  return false;
}

}  // namespace tw::testing
