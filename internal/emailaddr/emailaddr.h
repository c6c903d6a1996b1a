// Finding plausible e-mail addresses in free text.
//
// First scans loosely for "local@host" runs and accepts the first one that passes the strict
// address form (dot-separated local atoms of at most 64 bytes, host labels of 1 to 63 letters,
// digits and inner hyphens, a final label of 2 to 63 letters, at most 254 bytes in all).
//
// Thread safety: the functions are pure; the compiled patterns are shared read-only.
#pragma once

#include <string>
#include <string_view>

namespace zuvi::emailaddr {

// The first plausible address in text, or an empty string. whole is false when text is only the
// leading part of a longer text: an address running into the end of text could be cut off, so the
// trailing run of candidate characters is not examined.
std::string First(std::string_view text, bool whole);

// ASCII letters and digits and ".", "_", "%", "+", "-", "@".
bool isCandidateRune(char32_t r);

}  // namespace zuvi::emailaddr
