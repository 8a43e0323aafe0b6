// Conversions between UTF-8 and UTF-16 for the Windows system interfaces.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tw {

// UTF-16 to UTF-8. An unpaired surrogate, which Windows allows in file names, keeps its
// three-byte form so that the name converts back to the same units.
std::string utf8FromUtf16(std::u16string_view text);
// The same at `out`, which needs 3 bytes for each unit of `text`; returns the end. Takes no
// memory.
char* utf8FromUtf16(std::u16string_view text, char* out);

// UTF-8 to UTF-16, the reverse of utf8FromUtf16 (three-byte surrogates included). Each
// malformed sequence becomes one U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);
// The same a piece at a time, without taking memory: as many whole characters from the start
// of `text` as `out` has room for (at least 2 units), which `text` then loses. Returns the
// units written.
size_t utf16FromUtf8(std::string_view& text, std::span<char16_t> out);

}  // namespace tw
