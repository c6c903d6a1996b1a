// The printf-style formatter behind string.format. It never fails: a directive without an
// argument, arguments left over, a conversion that does not fit its argument and a directive cut
// off at the end of the format each write a marker into the output instead.
//
// Thread safety: pure functions over their arguments; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/luavm/value.h"

namespace zuvi::luavm {

// Widths and precisions above this write kFormatBadWidth / kFormatBadPrecision in place of the
// directive, so one directive cannot ask for an absurd amount of padding.
inline constexpr int64_t kFormatMaxWidth = 1 << 20;
// Padding (width fill and precision zeros) that one call may add in total; past it the format is
// refused before the bytes are allocated.
inline constexpr int64_t kFormatMaxPadding = 1 << 20;

struct FormatResult {
  std::string text;
  // Bytes the formatter produced beyond copying its inputs (padding).
  int64_t padding = 0;
  // True when the padding limit was reached; text is then incomplete and must not be used.
  bool too_long = false;
  // True when text grew past the caller's max_text; text is then incomplete (though longer than
  // max_text) and must not be used.
  bool over_max_text = false;
};

// The number of values string.format hands the formatter: "%" bytes minus non-overlapping "%%"
// pairs.
int64_t FormatDirectiveCount(std::string_view fmt);

// Formats args (read only during the call) under fmt. The text stops growing soon after it passes
// max_text: checked before each string is copied in and after each directive, so it overshoots by
// at most one directive's expansion of a string argument.
FormatResult FormatValues(std::string_view fmt, std::span<const LValue> args,
                          size_t max_text = SIZE_MAX);

}  // namespace zuvi::luavm
