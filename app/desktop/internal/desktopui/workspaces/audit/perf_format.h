// The texts of times and durations on the performance page: chart and tick labels by window,
// durations in the largest whole unit, and the local date and clock forms of background sessions.
//
// Thread safety: pure functions; the local forms read the process's time zone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuvi::desktopui::audit {

// "--:--" for 0 or less; else local "M/D" for "7d", "30d" and "90d", "M/D HH" for "custom" and
// "HH:MM" for every other window.
std::string FormatPerfTimeLabel(int64_t ms, std::string_view window);
// "" for 0 or less; "Ns" (at least 1s) under a minute, "Nm" under an hour, else "Nh" or "Nh Nm";
// leftover seconds are dropped.
std::string FormatPerfDuration(int64_t ms);

// Local "YYYY-MM-DD HH:MM:SS", "HH:MM:SS" and "HH:MM" of a Unix ms time.
std::string FormatLocalDateTime(int64_t ms);
std::string FormatLocalClock(int64_t ms);
std::string FormatLocalHourMinute(int64_t ms);

}  // namespace zuvi::desktopui::audit
