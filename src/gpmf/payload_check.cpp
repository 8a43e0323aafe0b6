#include "gpmf/payload_check.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tw {

bool PlainWalk::read(std::span<const uint8_t> unit, size_t& reach, std::vector<Verdict>& verdicts) {
  open_.clear();
  verdicts.clear();
  // Room for as many units as the tree can nest, so that a deep one is not copied as it grows.
  const size_t deepest = unit.size() / kUnitHeaderSize;
  open_.reserve(deepest);
  verdicts.reserve(deepest);
  const uint8_t* const bytes = unit.data();
  const uint8_t* const end = bytes + unit.size();
  // The list being read; open_ holds where the units around it start.
  UnitCursor list = UnitCursor(unit).enter();
  uint32_t streams = 0;
  // Counted here, not in a member, whose stores could be the header bytes for all the compiler
  // knows.
  uint64_t headers = 0;
  for (;;) {
    switch (list.state()) {
      case ListState::kUnit:
        break;
      case ListState::kEnd: {
        if (open_.empty()) {
          headers_ += headers;
          reach = unit.size();
          return streams > 0;
        }
        const Open done = open_.back();
        open_.pop_back();
        // Back in the list that holds the unit just read: the value of the one around it, or
        // the tree's own.
        const std::span<const uint8_t> around =
            open_.empty() ? unit.subspan(kUnitHeaderSize)
                          : UnitCursor(bytes + open_.back().at, end).value();
        if (done.verdict != kNoVerdict) {
          verdicts[done.verdict].payload = streams > done.streamsBefore;
        }
        list = UnitCursor(bytes + done.at, around.data() + around.size());
        list.next();
        continue;
      }
      case ListState::kShortValue:
        headers++;
        [[fallthrough]];
      case ListState::kShortKey:
      case ListState::kShortHeader:
        headers_ += headers;
        reach = std::min(size_t(list.here() - bytes) + kUnitHeaderSize, unit.size());
        return false;
    }
    headers++;
    const UnitHeader h = list.header();
    if (!h.holdsUnits()) {
      list.next();
      continue;
    }
    const uint32_t at = uint32_t(list.here() - bytes);
    const bool devc = couldBePayload(h);
    open_.push_back({at, devc ? uint32_t(verdicts.size()) : kNoVerdict, streams});
    if (devc) verdicts.push_back({at, false});
    if (h.keyIs("STRM")) streams++;
    list = list.enter();
  }
}

size_t PayloadCheck::nextPlace(uint64_t pos, std::span<const uint8_t> bytes) {
  if (bytes.size() < kUnitHeaderSize) return std::string_view::npos;
  const uint8_t* first = bytes.data();
  const uint8_t* stop = first + (bytes.size() - kUnitHeaderSize + 1);  // past the last place
  for (const uint8_t* p = first; p < stop;) {
    if (*p != 'D') {
      p = static_cast<const uint8_t*>(std::memchr(p, 'D', size_t(stop - p)));
      if (p == nullptr) break;
    }
    const UnitHeader h(p);
    if (!h.keyIs("DEVC") || h.type() != 0) {
      ++p;
      continue;
    }
    if (known(pos + size_t(p - first)) != Known::kNone) return size_t(p - first);
    // Passed over: the next can start 5 bytes on at the earliest, and in nested units it
    // starts 8 bytes on, so the places up to there are looked at here.
    const uint8_t* near = std::min(p + 9, stop);
    p += 5;
    while (p < near && *p != 'D') ++p;
  }
  return std::string_view::npos;
}

bool PayloadCheck::isPayload(uint64_t pos, std::span<const uint8_t> unit) {
  if (const Known k = known(pos); k != Known::kNothing) return k == Known::kPayload;
  if (pos >= walked_) {
    size_t reach = 0;
    walkedPayload_ = plain_.read(unit, reach, verdicts_);
    walkedFrom_ = pos;
    walked_ = pos + reach;
    nextVerdict_ = 0;
    return walkedPayload_;
  }
  known_.forgetBefore(pos);
  const bool payload = known_.read(pos, unit);
  mostKnown_ = std::max(mostKnown_, known_.size());
  return payload;
}

Known PayloadCheck::known(uint64_t pos) {
  if (pos == walkedFrom_ && walked_ > pos) return walkedPayload_ ? Known::kPayload : Known::kNone;
  // The verdicts lie before walked_: past it, this passes them all.
  while (nextVerdict_ < verdicts_.size() && walkedFrom_ + verdicts_[nextVerdict_].at < pos) {
    nextVerdict_++;
  }
  if (nextVerdict_ < verdicts_.size() && walkedFrom_ + verdicts_[nextVerdict_].at == pos) {
    return verdicts_[nextVerdict_].payload ? Known::kPayload : Known::kNone;
  }
  return known_.known(pos);
}

}  // namespace tw
