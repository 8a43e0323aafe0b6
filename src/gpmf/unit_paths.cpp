/*
 * Keeps chains of linked units as splay trees, so that a question about the rest of a chain takes
 * amortized logarithmic time. In a tree, child[0] leads further along the chain and child[1] back
 * towards its start. Questions go through access first, so even they reshape the trees.
 */
#include "gpmf/unit_paths.hpp"

#include <algorithm>

namespace tw {

UnitPaths::Id UnitPaths::add(const Unit& unit) {
  // Node 0 stands for no unit, which lets pull read an absent child without a test.
  if (nodes_.empty()) nodes_.push_back(Node());
  Node node;
  node.unit = unit;
  nodes_.push_back(node);
  const Id n = Id(nodes_.size() - 1);
  pull(n);
  return n;
}

void UnitPaths::link(Id unit, Id next) {
  access(unit);
  // `unit` must still be the end of its chain, so that it has no child[0] here.
  nodes_[unit].up = next;
}

UnitPaths::Path UnitPaths::from(Id unit) {
  access(unit);
  return {nodes_[unit].latest, nodes_[unit].firstStream};
}

UnitPaths::Id UnitPaths::lastBefore(Id unit, uint64_t bound) {
  access(unit);
  Id found = 0, seen = 0;
  for (Id n = unit; n != 0;) {
    seen = n;
    steps_++;
    // This relies on positions rising along the chain: a unit before the bound is kept, and the
    // search goes further along for a later one.
    if (nodes_[n].unit.pos < bound) {
      found = n;
      n = nodes_[n].child[0];
    } else {
      n = nodes_[n].child[1];
    }
  }
  splay(seen);
  return found;
}

bool UnitPaths::isSplayRoot(Id n) const {
  const Id up = nodes_[n].up;
  return up == 0 || (nodes_[up].child[0] != n && nodes_[up].child[1] != n);
}

void UnitPaths::pull(Id n) {
  Node& a = nodes_[n];
  const Node &l = nodes_[a.child[0]], &r = nodes_[a.child[1]];
  a.firstStream = std::min({a.unit.stream ? a.unit.pos : kNowhere, l.firstStream, r.firstStream});
  a.latest = a.child[0] != 0 ? l.latest : n;
}

void UnitPaths::rotate(Id n) {
  steps_++;
  const Id up = nodes_[n].up, top = nodes_[up].up;
  const int side = nodes_[up].child[1] == n;
  // When `up` is a splay root, `top` belongs to another tree and must not gain a child.
  if (!isSplayRoot(up)) nodes_[top].child[nodes_[top].child[1] == up] = n;
  nodes_[n].up = top;
  const Id moved = nodes_[n].child[1 - side];
  nodes_[up].child[side] = moved;
  if (moved != 0) nodes_[moved].up = up;
  nodes_[n].child[1 - side] = up;
  nodes_[up].up = n;
  // `up` now lies below n, so its values must be renewed first.
  pull(up);
  pull(n);
}

void UnitPaths::splay(Id n) {
  while (!isSplayRoot(n)) {
    const Id up = nodes_[n].up;
    if (!isSplayRoot(up)) {
      const Id top = nodes_[up].up;
      const bool straight = (nodes_[top].child[0] == up) == (nodes_[up].child[0] == n);
      rotate(straight ? up : n);
    }
    rotate(n);
  }
}

// Makes the path from `n` to the end of its chain of links one splay tree, rooted at n.
void UnitPaths::access(Id n) {
  for (Id below = 0, at = n; at != 0; below = at, at = nodes_[at].up) {
    steps_++;
    splay(at);
    nodes_[at].child[1] = below;
    pull(at);
  }
  splay(n);
}

}  // namespace tw
