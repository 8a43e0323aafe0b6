// Regions of media data made for the tests of the media search and its memo: DEVC units nested,
// cut short, hidden in the values of others, and the bench's regions crafted against the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

#include "clipgen/gpmf_builder.hpp"
#include "gpmf/fixtures.hpp"

namespace tw::testing {

// Regions made to hold many DEVC units, nested, cut short, hidden in the values of others.
class Regions {
 public:
  explicit Regions(uint64_t seed) : rng_(seed) {}

  size_t below(size_t n) { return size_t(rng_() % n); }
  bool chance(int percent) { return below(100) < size_t(percent); }
  Bytes random(size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(rng_());
    return b;
  }

  // A header whose value is `length` bytes (structure size × repeat).
  static Bytes header(std::string_view key, uint8_t type, size_t length) {
    for (size_t size = 1; size <= 255; ++size) {
      if (length % size == 0 && length / size <= 65535) {
        return clipgen::klvHeader(key, type, uint8_t(size), uint16_t(length / size));
      }
    }
    return clipgen::klvHeader(key, type, 255, 65535);  // too long for the bytes that follow
  }
  // A unit holding `body`, padded.
  static Bytes unit(std::string_view key, uint8_t type, const Bytes& body) {
    Bytes b = cat({header(key, type, body.size()), body});
    b.resize(b.size() + unitPadding(body.size()), 0);
    return b;
  }

  // A failure that ends a list: a key cut short, a header cut short, or a value cut short.
  Bytes fault() {
    switch (below(3)) {
      case 0:
        return Bytes(1 + below(3), 'k');
      case 1:
        return Bytes{'X', 'T', 'R', 'A', 'b'};
      default:
        return clipgen::klvHeader("XTRA", 'b', 1, uint16_t(4 + below(100)));
    }
  }

  // A DEVC header among raw bytes, claiming from 0 to a few hundred bytes after it.
  Bytes hiddenHeader() { return header("DEVC", 0, 4 * below(100)); }

  // A list of units `depth` deep at most: streams, devices, values, some of them faulty or
  // holding DEVC headers in their bytes.
  Bytes list(int depth) {
    Bytes out;
    for (size_t n = below(5); n > 0; --n) {
      const size_t kind = depth > 0 ? below(8) : 4 + below(4);
      if (kind < 2) {
        out = cat({out, unit("DEVC", chance(80) ? 0 : 'c', list(depth - 1))});
      } else if (kind < 4) {
        out = cat({out, unit("STRM", chance(80) ? 0 : 'b', list(depth - 1))});
      } else if (kind == 4) {
        out = cat({out, clipgen::klv("DVID", 'L', 4, 1, Bytes{0, 0, 0, uint8_t(1 + below(3))})});
      } else {
        Bytes value = random(below(40));
        if (chance(40)) value = cat({value, hiddenHeader(), random(below(40))});
        out = cat({out, unit("RAWB", 'B', value)});
      }
    }
    if (chance(10)) out = cat({out, fault()});
    return out;
  }

  // DEVC units nested `n` deep, the innermost holding `inner`.
  static Bytes nested(size_t n, const Bytes& inner) {
    Bytes out = inner;
    for (size_t i = 0; i < n; ++i) out = unit("DEVC", 0, out);
    return out;
  }

  // A DEVC of `n` raw units, each hiding a DEVC header whose value runs from a unit of no
  // bytes right behind it (so onto the units after) to `ends(i)` bytes before the list's end;
  // `middle` after the first `at` of them, and `tail` after them all.
  template <class Ends>
  static Bytes hidden(size_t n, const Bytes& middle, size_t at, const Bytes& tail, Ends ends) {
    Bytes body;
    const size_t listEnd = 24 * n + middle.size() + tail.size();
    for (size_t i = 0; i < n; ++i) {
      if (i == at) clipgen::append(body, middle);
      const size_t rest = listEnd - (body.size() + 16), end = ends(i);
      clipgen::append(body, clipgen::klvHeader("RAWB", 'B', 1, 16));
      clipgen::append(body, header("DEVC", 0, rest > end ? rest - end : 0));
      clipgen::append(body, clipgen::klvHeader("NONE", 'b', 0, 0));
    }
    if (at >= n) clipgen::append(body, middle);
    return unit("DEVC", 0, cat({body, tail}));
  }

 private:
  std::mt19937_64 rng_;
};

// The bench's regions crafted against the search (bench/bench.py): the search's work on them is
// counted in unit headers read, places looked at and steps in the memo's paths, so that what
// the bench times is held in counts the machine does not change.
namespace crafted {

inline Bytes header(std::string_view key, uint8_t type, size_t length) {
  return Regions::header(key, type, length);
}

// DEVC units about `size` bytes in all, each the only unit of the one around it.
inline Bytes nested(size_t size, const Bytes& inner) {
  const size_t n = (size - inner.size()) / 8;
  Bytes out;
  for (size_t k = 0; k < n; ++k)
    clipgen::append(out, header("DEVC", 0, 8 * (n - 1 - k) + inner.size()));
  return cat({out, inner});
}

// A DEVC of raw units about `size` bytes in all, then `tail`: each raw unit hides a DEVC header
// claiming the rest of the list or, with `less`, each a little less than the one before.
inline Bytes hidden(size_t size, const Bytes& tail, bool less) {
  const size_t n = (size - 8 - tail.size()) / 24, end = 24 * n + tail.size();
  Bytes body;
  for (size_t i = 0; i < n; ++i) {
    const size_t taken = 24 * i + 16 + (less ? 24 * (i / 2) : 0);
    clipgen::append(body, header("RAWB", 'B', 16));
    clipgen::append(body, header("DEVC", 0, end > taken ? end - taken : 0));
    clipgen::append(body, header("NONE", 'b', 0));
  }
  return cat({header("DEVC", 0, body.size() + tail.size()), body, tail});
}

}  // namespace crafted

}  // namespace tw::testing
