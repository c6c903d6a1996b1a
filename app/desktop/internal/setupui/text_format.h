// Fills the "%d" places of a translated text in order, and "%%" with "%".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zuvi::setupui {

inline std::string FormatCounts(std::string_view text, std::initializer_list<int64_t> counts) {
  std::string out;
  auto next = counts.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == 'd') {
        out += next != counts.end() ? std::to_string(*next++) : std::string();
        ++i;
        continue;
      }
      if (text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace zuvi::setupui
