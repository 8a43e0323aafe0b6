// Units linked into paths, each to the unit after it in a list of units, so that a read of a
// list that other lists share can cross it without stepping unit by unit.
#pragma once

#include <algorithm>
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
  // The room taken with the first unit, in one block, so that the units a search keeps before
  // it first forgets (KnownUnits) are not copied as they come.
  static constexpr size_t kFirstRoom = size_t(1) << 16;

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

  // The path from `unit` on, toward `bound` (`unit` starts before it): the path's last unit, the
  // last unit on it that starts before `bound`, and whether one of those from `unit` to that one
  // is or holds a STRM.
  struct Crossing {
    Id last, lastBefore;
    bool stream;
  };
  Crossing cross(Id unit, uint64_t bound);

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
  // The memo's memory: room for kFirstRoom nodes is 2.5 MiB.
  static_assert(sizeof(Node) <= 40);

  bool isSplayRoot(Id n) const;
  void pull(Id n);
  void rotate(Id n);
  // Each gives the steps it took.
  uint64_t splay(Id n);
  uint64_t access(Id n);

  // nodes_[0] stands for none.
  LargeVector<Node> nodes_ = LargeVector<Node>(kFirstRoom);
  uint64_t steps_ = 0;
};

// The splay trees, in the header so that the memo's loop, whose work they are, inlines them.

inline UnitPaths::Id UnitPaths::add(const Unit& unit) {
  if (nodes_.empty()) nodes_.push_back(Node());
  Node node;
  node.unit = unit;
  nodes_.push_back(node);
  const Id n = Id(nodes_.size() - 1);
  pull(n);
  return n;
}

inline void UnitPaths::link(Id unit, Id next) {
  steps_ += access(unit);
  nodes_[unit].up = next;
}

inline bool UnitPaths::isSplayRoot(Id n) const {
  const Id up = nodes_[n].up;
  return up == 0 || (nodes_[up].child[0] != n && nodes_[up].child[1] != n);
}

inline void UnitPaths::pull(Id n) {
  Node& a = nodes_[n];
  const Node &l = nodes_[a.child[0]], &r = nodes_[a.child[1]];
  a.firstStream = std::min({a.unit.stream ? a.unit.pos : kNowhere, l.firstStream, r.firstStream});
  a.latest = a.child[0] != 0 ? l.latest : n;
}

inline void UnitPaths::rotate(Id n) {
  const Id up = nodes_[n].up, top = nodes_[up].up;
  const int side = nodes_[up].child[1] == n;
  if (!isSplayRoot(up)) nodes_[top].child[nodes_[top].child[1] == up] = n;
  nodes_[n].up = top;
  const Id moved = nodes_[n].child[1 - side];
  nodes_[up].child[side] = moved;
  if (moved != 0) nodes_[moved].up = up;
  nodes_[n].child[1 - side] = up;
  nodes_[up].up = n;
  pull(up);
  pull(n);
}

inline uint64_t UnitPaths::splay(Id n) {
  uint64_t rotations = 0;
  for (; !isSplayRoot(n); rotations++) {
    const Id up = nodes_[n].up;
    if (!isSplayRoot(up)) {
      const Id top = nodes_[up].up;
      const bool straight = (nodes_[top].child[0] == up) == (nodes_[up].child[0] == n);
      rotate(straight ? up : n);
      rotations++;
    }
    rotate(n);
  }
  return rotations;
}

// Makes the path from `n` to the end of its chain of links one splay tree, rooted at n.
inline uint64_t UnitPaths::access(Id n) {
  uint64_t steps = 0;
  for (Id below = 0, at = n; at != 0; below = at, at = nodes_[at].up) {
    steps += 1 + splay(at);
    nodes_[at].child[1] = below;
    pull(at);
  }
  return steps + splay(n);
}

inline UnitPaths::Crossing UnitPaths::cross(Id unit, uint64_t bound) {
  uint64_t steps = access(unit);
  Crossing c{nodes_[unit].latest, nodes_[unit].latest, nodes_[unit].firstStream < bound};
  if (nodes_[c.last].unit.pos >= bound) {
    // Down the splay tree, rooted at `unit`, to the last unit before the bound.
    Id seen = unit;
    for (Id n = unit; n != 0; steps++) {
      seen = n;
      if (nodes_[n].unit.pos < bound) {
        c.lastBefore = n;
        n = nodes_[n].child[0];
      } else {
        n = nodes_[n].child[1];
      }
    }
    steps += splay(seen);
  }
  steps_ += steps;
  return c;
}

}  // namespace tw
