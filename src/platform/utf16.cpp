/*
 * Converts text between UTF-16 and UTF-8, carrying lone surrogates through in both directions.
 * Toward UTF-8, a surrogate pair is joined into one character before it is encoded. Toward UTF-16,
 * both overloads loop over nextUnits, which decodes one character and reports the bytes it used,
 * so they treat malformed input alike.
 */
#include "platform/utf16.hpp"

namespace tw {
namespace {

bool isHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

char* putUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = char(c);
  } else if (c < 0x800) {
    *out++ = char(0xC0 | (c >> 6));
    *out++ = char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = char(0xE0 | (c >> 12));
    *out++ = char(0x80 | ((c >> 6) & 0x3F));
    *out++ = char(0x80 | (c & 0x3F));
  } else {
    *out++ = char(0xF0 | (c >> 18));
    *out++ = char(0x80 | ((c >> 12) & 0x3F));
    *out++ = char(0x80 | ((c >> 6) & 0x3F));
    *out++ = char(0x80 | (c & 0x3F));
  }
  return out;
}

// The UTF-16 units of the character at the start of `text` (one U+FFFD for a malformed
// sequence) at `out`; returns how many (1 or 2), and the bytes it took in `read`.
size_t nextUnits(std::string_view text, size_t& read, char16_t* out) {
  // The text must not be empty: its first byte is read without a check.
  unsigned char b = static_cast<unsigned char>(text[0]);
  char32_t c;
  size_t more;
  char32_t min;
  if (b < 0x80) {
    c = b, more = 0, min = 0;
  } else if (b >= 0xC2 && b <= 0xDF) {
    c = b & 0x1F, more = 1, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    c = b & 0x0F, more = 2, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    c = b & 0x07, more = 3, min = 0x10000;
  } else {
    // One byte is still consumed here, so that the callers' loops advance.
    read = 1;
    out[0] = u'\uFFFD';
    return 1;
  }
  size_t n = 1;
  // Stops before a byte that does not continue the sequence, leaving it for the next call: E2 82
  // 41 gives U+FFFD, then A.
  while (n <= more && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
    c = (c << 6) | (static_cast<unsigned char>(text[n]) & 0x3F);
    ++n;
  }
  read = n;
  // The min test rejects overlong forms, such as E0 80 80, which decodes to 0. Surrogate values
  // are let through on purpose.
  if (n <= more || c < min || c > 0x10FFFF) {
    out[0] = u'\uFFFD';
    return 1;
  }
  if (c >= 0x10000) {
    // For example, U+1F600 leaves 0xF600, which splits into D83D and DE00.
    c -= 0x10000;
    out[0] = char16_t(0xD800 + (c >> 10));
    out[1] = char16_t(0xDC00 + (c & 0x3FF));
    return 2;
  }
  out[0] = char16_t(c);
  return 1;
}

}  // namespace

char* utf8FromUtf16(std::u16string_view text, char* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      u = 0x10000 + ((u - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    }
    out = putUtf8(out, u);
  }
  return out;
}

std::string utf8FromUtf16(std::u16string_view text) {
  // Three bytes a unit always suffice, as a pair takes four bytes for its two units.
  std::string out(text.size() * 3, '\0');
  out.resize(size_t(utf8FromUtf16(text, out.data()) - out.data()));
  return out;
}

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  char16_t units[2];
  while (!text.empty()) {
    size_t read;
    out.append(units, nextUnits(text, read, units));
    text.remove_prefix(read);
  }
  return out;
}

size_t utf16FromUtf8(std::string_view& text, std::span<char16_t> out) {
  size_t done = 0;
  // The next character may need a pair, so the last unit of out can stay unused.
  while (!text.empty() && out.size() - done >= 2) {
    size_t read;
    done += nextUnits(text, read, out.data() + done);
    text.remove_prefix(read);
  }
  return done;
}

}  // namespace tw
