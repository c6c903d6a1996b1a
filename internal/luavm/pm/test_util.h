// Test helper: Find's result as text, one "start-end" per match followed by each capture as
// "=text" (or "@position" for a position capture), matches separated by blanks; "ERR <text>" on
// error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/luavm/pm/pm.h"

namespace zuvi::luavm::pm {

inline std::string RenderMatches(std::string_view pattern, std::string_view subject,
                                 std::size_t offset = 0, int64_t limit = -1,
                                 const StepFn& step = {}) {
  auto matches = Find(pattern, subject, offset, limit, step);
  if (!matches) return "ERR " + matches.error().message();
  std::string out;
  for (const MatchData& m : *matches) {
    if (!out.empty()) out += ' ';
    out += std::to_string(m.Capture(0)) + "-" + std::to_string(m.Capture(1));
    for (std::size_t i = 2; i + 1 < m.CaptureLength(); i += 2) {
      if (m.IsPosCapture(i)) {
        out += "@" + std::to_string(m.Capture(i));
      } else {
        out += "=" + std::string(subject.substr(m.Capture(i), m.Capture(i + 1) - m.Capture(i)));
      }
    }
  }
  return out;
}

}  // namespace zuvi::luavm::pm
