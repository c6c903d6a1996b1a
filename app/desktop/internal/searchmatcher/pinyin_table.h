// The Mandarin readings of Han characters, compiled in from the Unihan readings at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace zuvi::searchmatcher {

// The readings of c without tone marks, as typed (lower-case ASCII letters and digits; ü also as
// v), separated by single spaces, the usual reading first. Empty when c has no reading.
std::string_view HanReadings(char32_t c);

// The characters of the table in ascending order, for checks over all of it.
size_t HanReadingCharacterCount();
char32_t HanReadingCharacter(size_t index);

}  // namespace zuvi::searchmatcher
