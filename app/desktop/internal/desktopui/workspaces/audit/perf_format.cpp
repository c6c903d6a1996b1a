#include "app/desktop/internal/desktopui/workspaces/audit/perf_format.h"

#include <time.h>

#include <fmt/format.h>

namespace zuvi::desktopui::audit {
namespace {

struct tm LocalTime(int64_t ms) {
  int64_t secs = ms / 1000;
  if (ms % 1000 < 0) --secs;
  time_t t = static_cast<time_t>(secs);
  struct tm out {};
  localtime_r(&t, &out);
  return out;
}

}  // namespace

std::string FormatPerfTimeLabel(int64_t ms, std::string_view window) {
  if (ms <= 0) return "--:--";
  struct tm t = LocalTime(ms);
  if (window == "7d" || window == "30d" || window == "90d") {
    return fmt::format("{}/{}", t.tm_mon + 1, t.tm_mday);
  }
  if (window == "custom") return fmt::format("{}/{} {:02d}", t.tm_mon + 1, t.tm_mday, t.tm_hour);
  return fmt::format("{:02d}:{:02d}", t.tm_hour, t.tm_min);
}

std::string FormatPerfDuration(int64_t ms) {
  if (ms <= 0) return "";
  int64_t s = ms / 1000;
  if (s < 60) return fmt::format("{}s", s < 1 ? 1 : s);
  int64_t m = s / 60;
  if (m < 60) return fmt::format("{}m", m);
  int64_t h = m / 60, r = m % 60;
  return r != 0 ? fmt::format("{}h {}m", h, r) : fmt::format("{}h", h);
}

std::string FormatLocalDateTime(int64_t ms) {
  struct tm t = LocalTime(ms);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatLocalClock(int64_t ms) {
  struct tm t = LocalTime(ms);
  return fmt::format("{:02d}:{:02d}:{:02d}", t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatLocalHourMinute(int64_t ms) {
  struct tm t = LocalTime(ms);
  return fmt::format("{:02d}:{:02d}", t.tm_hour, t.tm_min);
}

}  // namespace zuvi::desktopui::audit
