#include "gpmf/unit_cursor.hpp"

#include <string>

namespace tw {

Error UnitCursor::error() const {
  const size_t left = size_t(end_ - at_);
  const char* part = nullptr;
  size_t there = 0;  // bytes of the part cut short that are there
  switch (state()) {
    case ListState::kUnit:
      return Error();
    case ListState::kEnd:
      return errEOF();
    case ListState::kShortKey:
      return errUnexpectedEOF();
    case ListState::kShortHeader:
      part = "header";  // the header after the key
      there = left - 4;
      break;
    case ListState::kShortValue:
      part = "value";
      there = left - kUnitHeaderSize;
      break;
  }
  std::string prefix = "读取 '";
  prefix.append(header().key(), 4);
  prefix += "' 的 ";
  prefix += part;
  prefix += " 失败: ";
  return Error::wrap(std::move(prefix), there == 0 ? errEOF() : errUnexpectedEOF());
}

}  // namespace tw
