// Number forms built on std::to_chars. Each writer appends at `out` and returns the end;
// `out` must have room for kMaxNumberChars bytes (fixed forms: at most 60 decimals).
#pragma once

#include <string>

namespace tw {

// Enough for every double in every form below (the plain forms of 1e308 need 309 digits).
inline constexpr int kMaxNumberChars = 400;

// The JSON number form of a finite double: shortest round-trip digits, laid out as
// ECMAScript's Number::toString ("1e-7", "1e+21"), except that negative zero is "-0".
char* formatJsonNumber(char* out, double v);

// Shortest round-trip digits in plain notation, never an exponent; "NaN", "+Inf", "-Inf".
char* formatShortestPlain(char* out, double v);

// The same two forms by the shortest-digits search alone, without the shortcuts for whole
// numbers, few decimals and fractions from 1 to 2^52: the general path that the shortcuts are
// checked against.
char* formatJsonNumberGeneral(char* out, double v);
char* formatShortestPlainGeneral(char* out, double v);

// Fixed notation with `decimals` digits after the point, correctly rounded from the exact
// value with ties to even; "NaN", "+Inf", "-Inf".
char* formatFixed(char* out, double v, int decimals);
std::string fixedString(double v, int decimals);

}  // namespace tw
