// RFC 3339 date-times ("YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)") as Unix milliseconds.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvi::base {

// Unix milliseconds of text ("T" and "Z" in either case, a fraction of any length of which the first
// three digits count). The day must exist in its month; a leap second (":60") is taken as the
// second after ":59". nullopt for any other text.
std::optional<int64_t> ParseRFC3339(std::string_view text);

// unix_ms in UTC as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string FormatRFC3339(int64_t unix_ms);

}  // namespace zuvi::base
