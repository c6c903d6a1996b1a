// Lua number syntax and number text.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvi::luavm {

// Text to number: blanks, tabs and newlines around the text are ignored; an integer with an
// optional sign and a 0x / 0b / 0o / leading-0 (octal) prefix, single underscores between digits
// allowed, fitting in 64 bits; otherwise a decimal or hexadecimal (with a p exponent) floating
// number, inf, infinity or nan. std::nullopt when the text is not a number.
std::optional<double> ParseNumber(std::string_view text);

// Number to text: integral values in 64-bit range as integers, others as the shortest exact
// decimal (exponent form below 1e-4 and from 1e6 on); "NaN", "+Inf", "-Inf".
std::string NumberText(double value);

}  // namespace zuvi::luavm
