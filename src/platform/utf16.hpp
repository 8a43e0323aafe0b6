// Conversions between UTF-8 and UTF-16 for the Windows system interfaces.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// UTF-16 to UTF-8. An unpaired surrogate, which Windows allows in file names, keeps its
// three-byte form so that the name converts back to the same units.
std::string utf8FromUtf16(std::u16string_view text);

// UTF-8 to UTF-16, the reverse of utf8FromUtf16 (three-byte surrogates included). Each
// malformed sequence becomes one U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);

}  // namespace tw
