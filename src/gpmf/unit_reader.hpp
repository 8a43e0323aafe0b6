// The GPMF unit reader: the key-length-value units of one payload, as a tree.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpmf/unit_cursor.hpp"
#include "platform/error.hpp"

namespace tw {

// One GPMF key-length-value unit as read. `Value` views the payload bytes it was read from,
// which must outlive the unit (a payload's tree lives only while that payload is decoded;
// viewing instead of copying keeps deeply nested containers linear in size).
struct GPMFUnit {
  std::array<char, 4> Key{};
  uint8_t Type = 0;
  uint16_t ElementSize = 0;
  uint16_t ElementCount = 0;
  std::span<const uint8_t> Value;
  std::vector<GPMFUnit> Children;

  std::string KeyString() const { return std::string(Key.data(), Key.size()); }

  GPMFUnit() = default;
  GPMFUnit(GPMFUnit&&) noexcept = default;
  GPMFUnit& operator=(GPMFUnit&&) noexcept = default;
  GPMFUnit(const GPMFUnit&) = delete;
  GPMFUnit& operator=(const GPMFUnit&) = delete;
  // Tears the tree down without recursion, so any nesting depth is safe.
  ~GPMFUnit();
};

// Tears the tree down from the back of one list at a time. A unit with children gives its
// list up, and the rest of the list being cleared goes into that list, in the place of its
// first unit, which takes the place the unit left: lists are moved, never made, so nothing is
// allocated (a destructor that allocates ends the program when memory runs out), and only
// units without children are ever destroyed, so nothing recurses.
inline GPMFUnit::~GPMFUnit() {
  if (Children.empty()) return;
  std::vector<GPMFUnit> list = std::move(Children);
  while (!list.empty()) {
    if (list.back().Children.empty()) {
      list.pop_back();
      continue;
    }
    std::vector<GPMFUnit> next = std::move(list.back().Children);
    list.pop_back();
    if (!list.empty()) {
      // Within the room the popped unit leaves, so push_back allocates nothing.
      list.push_back(std::move(next.front()));
      next.front().Children = std::move(list);
    }
    list = std::move(next);
  }
}

// Whether the unit's key is these four bytes.
inline bool keyIs(const GPMFUnit& u, std::string_view key) {
  return key.size() == 4 && std::memcmp(u.Key.data(), key.data(), 4) == 0;
}

// Units read from a block, and how the block ended: errEOF() (the clean end, every unit
// complete) or errUnexpectedEOF() (a key cut short). Only the clean end means the block was
// read whole. Units view the block's bytes.
struct UnitList {
  std::vector<GPMFUnit> units;
  Error end;
};
// A key cut short at the top level keeps the units read before it; one inside a container
// comes without units. Any other failure, such as a header or value cut short, is the error.
// (The name is the format's; the tree is walked with a stack of open containers, so any nesting
// depth is safe.)
Result<UnitList> parseGPMFRecursive(std::span<const uint8_t> block);

}  // namespace tw
