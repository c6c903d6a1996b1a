// The normal form in which the matcher compares texts.
#pragma once

#include <string>
#include <string_view>

namespace zuvi::searchmatcher {

// text without white space at either end, each character in lower case, decomposed canonically
// (NFD) and without nonspacing marks: "Café" and "cafe" fold alike, and so do kana with and
// without voicing marks. Invalid UTF-8 bytes become U+FFFD.
std::string FoldSearchText(std::string_view text);

}  // namespace zuvi::searchmatcher
