// Units linked into paths, each to the unit after it in a list of units, so that a read of a
// list that other lists share can cross it without stepping unit by unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/large_memory.hpp"

namespace tw {

// The paths are a link-cut forest of splay trees: crossing a path of n units to the last one
// before a bound takes O(log n) amortised steps (rotations, hops from a tree to the one above,
// and nodes passed on the way down a tree), and no byte is read.
class UnitPaths {
 public:
  using Id = uint32_t;  // a unit added; 0 stands for none
  static constexpr uint64_t kNowhere = UINT64_MAX;

  // A unit as the paths know it: where it starts, the length of its value, and what its tree
  // gave (faulty: it does not read whole; stream: it is or holds a STRM).
  struct Unit {
    uint64_t pos = kNowhere;
    uint32_t length = 0;
    bool faulty = false, stream = false;
  };

  // Adds a unit, on a path of its own.
  Id add(const Unit& unit);
  // Links `unit`, the last of its path, to `next`, which starts after it.
  void link(Id unit, Id next);
  const Unit& unit(Id id) const { return nodes_[id].unit; }

  // The path from `unit` on, to its last unit: that unit, and where the first unit on the way
  // that is or holds a STRM starts (kNowhere if none does).
  struct Path {
    Id last;
    uint64_t firstStream;
  };
  Path from(Id unit);
  // The last unit on the path from `unit` that starts before `bound`; `unit` does.
  Id lastBefore(Id unit, uint64_t bound);

  // Units added since the last clear(), and one more once there are any.
  size_t size() const { return nodes_.size(); }
  template <class F>
  void forEachUnit(F&& f) const {
    for (size_t i = 1; i < nodes_.size(); ++i) f(nodes_[i].unit);
  }
  // No units; the room stays.
  void clear() { nodes_.clear(); }

  // Steps in the splay trees in all (rotations, hops from a tree to the one above, and nodes
  // passed on the way down): the work of crossing paths.
  uint64_t steps() const { return steps_; }

 private:
  struct Node {
    Unit unit;
    // Of the splay subtree: the first unit that is or holds a STRM (kNowhere if none), and the
    // latest unit.
    uint64_t firstStream = kNowhere;
    Id latest = 0;
    // The splay tree over a path: left the later units (nearer the path's end), right the
    // earlier ones. `up` is the splay parent, or for a splay root the unit its path goes on to.
    Id child[2] = {0, 0}, up = 0;
  };

  bool isSplayRoot(Id n) const;
  void pull(Id n);
  void rotate(Id n);
  void splay(Id n);
  void access(Id n);

  static constexpr size_t kFirstRoom = size_t(1) << 16;
  // nodes_[0] stands for none. Room for as many as a search keeps before it first forgets
  // (KnownUnits), in one block, so that they are not copied as they come.
  LargeVector<Node> nodes_ = LargeVector<Node>(kFirstRoom);
  uint64_t steps_ = 0;
};

}  // namespace tw
