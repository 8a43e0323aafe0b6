#include "gpmf/unit_reader.hpp"

namespace tw {
namespace {

// How many units a container's value holds: room for its children in one allocation.
size_t unitsIn(std::span<const uint8_t> value) {
  size_t n = 0;
  for (UnitCursor c(value); c.state() == ListState::kUnit; c.next()) ++n;
  return n;
}

}  // namespace

Result<UnitList> parseGPMFRecursive(std::span<const uint8_t> block) {
  // Open containers, innermost last: each reads its own value and fills its own Children.
  // A container sits in its parent's list while its value is read; the parent is paused
  // meanwhile, so the list pointers stay valid.
  struct Open {
    UnitCursor list;
    std::vector<GPMFUnit>* out;
  };
  UnitList result;
  UnitCursor top(block);
  std::vector<Open> open;
  for (;;) {
    UnitCursor& list = open.empty() ? top : open.back().list;
    std::vector<GPMFUnit>& out = open.empty() ? result.units : *open.back().out;
    switch (list.state()) {
      case ListState::kUnit:
        break;
      case ListState::kEnd:
        if (open.empty()) {
          result.end = list.error();
          return result;
        }
        open.pop_back();
        continue;
      case ListState::kShortKey:
        // A key cut short inside a container drops every unit.
        if (!open.empty()) return UnitList{{}, list.error()};
        result.end = list.error();
        return result;
      case ListState::kShortHeader:
      case ListState::kShortValue:
        return list.error();
    }
    const UnitHeader h = list.header();
    GPMFUnit u;
    std::memcpy(u.Key.data(), h.key(), 4);
    u.Type = h.type();
    u.ElementSize = h.structSize();
    u.ElementCount = h.repeat();
    u.Value = list.value();
    list.next();
    const bool container = h.holdsUnits();
    out.push_back(std::move(u));
    if (container) {
      GPMFUnit& c = out.back();
      c.Children.reserve(unitsIn(c.Value));
      open.push_back(Open{UnitCursor(c.Value), &c.Children});
    }
  }
}

}  // namespace tw
