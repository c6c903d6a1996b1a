// RFC 3339 date-times of the feed: validation, and the calendar date they fall on locally.
//
// Thread safety: pure functions (LocalDate reads the process's time zone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvi::announcements {

// Unix seconds of "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" ("T" and "Z" in either case); the day
// must exist in its month. nullopt when the text is anything else.
std::optional<int64_t> ParseRFC3339(std::string_view text);

// The date of unix_seconds in the local time zone as "YYYY-MM-DD".
std::string LocalDate(int64_t unix_seconds);

}  // namespace zuvi::announcements
