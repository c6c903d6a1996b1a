// The calendar date an announcement's time falls on locally.
//
// Thread safety: pure functions (LocalDate reads the process's time zone).
#pragma once

#include <cstdint>
#include <string>

namespace zuvi::announcements {

// The date of unix_ms in the local time zone as "YYYY-MM-DD".
std::string LocalDate(int64_t unix_ms);

}  // namespace zuvi::announcements
