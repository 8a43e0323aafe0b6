#include "gpmf/known_units.hpp"

#include <algorithm>
#include <utility>

#include "gpmf/unit_cursor.hpp"

namespace tw {

bool KnownUnits::read(uint64_t pos, std::span<const uint8_t> unit) {
  open(pos, unit.data());
  for (;;) {
    const ListRead r = step(unit.data(), pos);
    if (r == ListRead::kGoesOn) continue;
    const Frame done = frames_.back();
    frames_.pop_back();
    const Id n =
        add({done.unit, uint32_t(done.end - done.unit - kUnitHeaderSize), r == ListRead::kFaulty,
             done.streamKey || (r == ListRead::kClean && done.stream)});
    if (frames_.empty()) return payload(n);
  }
}

void KnownUnits::open(uint64_t at, const uint8_t* header) {
  const UnitHeader h(header);
  const uint64_t value = at + kUnitHeaderSize;
  frames_.push_back({at, value, value + h.valueSize(), 0, h.keyIs("STRM"), false});
}

// One step of the innermost list being read (`bytes`, the unit read, starts at `pos`): at the
// unit at f.at, or its end.
KnownUnits::ListRead KnownUnits::step(const uint8_t* bytes, uint64_t pos) {
  Frame& f = frames_.back();
  const UnitCursor list(bytes + (f.at - pos), bytes + (f.end - pos));
  switch (list.state()) {
    case ListState::kEnd:
      return ListRead::kClean;
    case ListState::kShortKey:
    case ListState::kShortHeader:
      return ListRead::kFaulty;
    case ListState::kShortValue:
      headers_++;
      return ListRead::kFaulty;
    case ListState::kUnit:
      break;
  }
  headers_++;
  const UnitHeader h = list.header();
  Id n = find(f.at);
  if (n == 0 && h.holdsUnits()) {
    open(f.at, list.here());  // its tree first
    return ListRead::kGoesOn;
  }
  if (n == 0) n = add({f.at, uint32_t(h.valueSize()), false, false});
  // follow() sets f.before again or ends the list, so it is not reset here.
  if (f.before != 0) paths_.link(f.before, n);
  return follow(f, n);
}

// The list of frame `f` reaches the known unit `n` at f.at: goes on along n's path to the
// list's end, or to the path's end when the list goes further (f.at then where the list goes on
// after the path's last unit).
KnownUnits::ListRead KnownUnits::follow(Frame& f, Id n) {
  const UnitPaths::Crossing c = paths_.cross(n, f.end);
  if (c.stream) f.stream = true;
  if (c.last == c.lastBefore) {
    const UnitPaths::Unit& last = paths_.unit(c.last);
    // No read steps past a faulty unit, so one ends its path.
    if (last.faulty) return ListRead::kFaulty;
    const uint64_t next = nextUnitAt(last.pos, last.length, f.end);
    if (next < f.end) {
      f.at = next;
      f.before = c.last;
      return ListRead::kGoesOn;
    }
  }
  const UnitPaths::Unit& end = paths_.unit(c.lastBefore);
  return unitFits(end.pos, end.length, f.end) ? ListRead::kClean : ListRead::kFaulty;
}

void KnownUnits::forgetBefore(uint64_t pos) {
  if (paths_.size() < limit_) return;
  LargeVector<UnitPaths::Unit> kept;
  if (last_ >= pos) {
    paths_.forEachUnit([&](const UnitPaths::Unit& u) {
      if (u.pos >= pos) kept.push_back(u);
    });
  }
  paths_.clear();
  slots_.clear();
  last_ = 0;
  limit_ = std::max<size_t>(kFirstLimit, 2 * kept.size());
  // From the last: a unit's successor is known again when it is linked to it.
  std::sort(kept.begin(), kept.end(),
            [](const UnitPaths::Unit& a, const UnitPaths::Unit& b) { return a.pos > b.pos; });
  for (const UnitPaths::Unit& k : kept) {
    const Id n = add(k);
    const Id next = k.faulty ? 0 : find(k.pos + paddedUnitSize(k.length));
    if (next != 0) paths_.link(n, next);
  }
}

KnownUnits::Id KnownUnits::add(const UnitPaths::Unit& unit) {
  if (2 * std::max<size_t>(paths_.size(), 1) >= slots_.size()) {
    LargeVector<Slot> old = std::move(slots_);
    slots_ = LargeVector<Slot>();
    const size_t size = std::max<size_t>(1024, 2 * old.size());
    slots_.appendZeroed(size);  // empty slots, in room of this size exactly
    for (const Slot& s : old) {
      if (s.unit != 0) place(s);
    }
  }
  const Id n = paths_.add(unit);
  place({uint32_t(unit.pos), n});
  last_ = std::max(last_, unit.pos);
  return n;
}

void KnownUnits::place(Slot s) {
  size_t i = slotOf(s.tag);
  while (slots_[i].unit != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = s;
}

}  // namespace tw
