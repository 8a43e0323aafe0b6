#include "gpmf/unit_reader.hpp"

#include <string>

namespace tw {
namespace {

bool isContainer(const GPMFUnit& u) {
  return holdsUnits(u.Key.data(), u.Type);
}

Error unitError(const char* field, const GPMFUnit& u, const Error& cause) {
  std::string prefix = "读取 '";
  prefix += u.KeyString();
  prefix += "' 的 ";
  prefix += field;
  prefix += " 失败: ";
  return Error::wrap(std::move(prefix), cause);
}

// How many units a container's value seems to hold, from their headers alone: room for its
// children in one allocation.
size_t unitsIn(std::span<const uint8_t> v) {
  size_t n = 0;
  for (size_t pos = 0; v.size() - pos >= 8; ++n) {
    const size_t len = size_t(v[pos + 5]) * loadU16BE(v.data() + pos + 6);
    const size_t step = 8 + len + (4 - len % 4) % 4;
    if (step >= v.size() - pos) return n + 1;
    pos += step;
  }
  return n;
}

}  // namespace

Result<UnitList> parseGPMFRecursive(ByteReader& reader) {
  // Open containers, innermost last: each reads its own value and fills its own Children.
  // A container sits in its parent's list while its value is read; the parent is paused
  // meanwhile, so the list pointers stay valid.
  struct Open {
    ByteReader reader;
    std::vector<GPMFUnit>* out;
  };
  UnitList result;
  std::vector<Open> open;
  for (;;) {
    ByteReader& r = open.empty() ? reader : open.back().reader;
    std::vector<GPMFUnit>& out = open.empty() ? result.units : *open.back().out;

    GPMFUnit u;
    std::span<const uint8_t> bytes;
    if (Error err = r.readExact(4, bytes)) {
      if (open.empty()) {
        result.end = err;
        return result;
      }
      // A key cut short inside a container drops every unit.
      if (err != errEOF()) return UnitList{{}, err};
      open.pop_back();
      continue;
    }
    std::memcpy(u.Key.data(), bytes.data(), 4);
    if (Error err = r.readExact(4, bytes)) return unitError("header", u, err);
    u.Type = bytes[0];
    u.ElementSize = bytes[1];
    u.ElementCount = loadU16BE(bytes.data() + 2);
    const size_t len = size_t(u.ElementSize) * u.ElementCount;
    if (Error err = r.readExact(len, u.Value)) return unitError("value", u, err);
    std::span<const uint8_t> padding;
    if (Error err = r.readExact((4 - len % 4) % 4, padding)) {
      if (err != errEOF() && err != errUnexpectedEOF()) return unitError("padding", u, err);
    }
    const bool container = isContainer(u);
    out.push_back(std::move(u));
    if (container) {
      GPMFUnit& c = out.back();
      c.Children.reserve(unitsIn(c.Value));
      open.push_back(Open{ByteReader(c.Value), &c.Children});
    }
  }
}

}  // namespace tw
