#include "app/desktop/internal/desktopui/workspaces/audit/perf_query.h"

#include <time.h>

#include <array>

#include <fmt/format.h>
#include "base/text.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int64_t kQueryDayMs = 24 * kHourMs;

constexpr std::array kWindows = {
    PerfChoice{"15m", "最近 15 分钟", 15 * kMinuteMs},
    PerfChoice{"1h", "最近 1 小时", kHourMs},
    PerfChoice{"24h", "最近 24 小时", kQueryDayMs},
    PerfChoice{"7d", "最近 7 天", 7 * kQueryDayMs},
    PerfChoice{"30d", "最近 30 天", 30 * kQueryDayMs},
    PerfChoice{"90d", "最近 90 天", 90 * kQueryDayMs},
    PerfChoice{"custom", "自定义时间段", 0},
};

constexpr std::array kRuntimes = {
    PerfChoice{"all", "全部运行类型"},  PerfChoice{"core", "核心进程"},
    PerfChoice{"proc", "外部独立进程"}, PerfChoice{"lua", "Lua 沙盒"},
    PerfChoice{"builtin", "内置插件"},
};

const PerfChoice* Find(std::span<const PerfChoice> choices, std::string_view value) {
  for (const PerfChoice& c : choices) {
    if (c.value == value) return &c;
  }
  return nullptr;
}

bool Digits(std::string_view s, size_t from, size_t n, int& out) {
  if (from + n > s.size()) return false;
  out = 0;
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::span<const PerfChoice> PerfWindows() { return kWindows; }
std::span<const PerfChoice> PerfRuntimes() { return kRuntimes; }

std::string PerfWindow(PerfState& s) {
  if (Find(kWindows, s.window) == nullptr) s.window = "1h";
  return s.window;
}

std::string PerfRuntime(PerfState& s) {
  if (Find(kRuntimes, s.runtime_filter) == nullptr) s.runtime_filter = "all";
  return s.runtime_filter;
}

std::string PerfQueryKey(PerfState& s) {
  std::string window = PerfWindow(s);
  std::string runtime = PerfRuntime(s);
  if (window == "custom") return fmt::format("custom|{}|{}|{}", runtime, s.since_ms, s.until_ms);
  return window + "|" + runtime;
}

engine::audittrail::AuditPluginPerfQuery PerfPluginQuery(PerfState& s) {
  engine::audittrail::AuditPluginPerfQuery q;
  q.window = PerfWindow(s);
  q.runtime = PerfRuntime(s);
  if (q.window == "custom") {
    // A query with a range is a custom range to the service; it gets no window name.
    q.window.clear();
    q.since_ms = s.since_ms;
    q.until_ms = s.until_ms;
  }
  return q;
}

BackgroundRange PerfBackgroundRange(PerfState& s, int64_t now_ms) {
  std::string window = PerfWindow(s);
  if (window == "custom") return {s.since_ms, s.until_ms};
  return {now_ms - Find(kWindows, window)->length_ms, now_ms};
}

std::optional<int64_t> ParseLocalMinute(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (!Digits(t, 0, 4, year) || t.size() < 5 || t[4] != '-' || !Digits(t, 5, 2, month) ||
      t.size() < 8 || t[7] != '-' || !Digits(t, 8, 2, day) || t.size() < 11 || t[10] != ' ') {
    return std::nullopt;
  }
  size_t colon = t.find(':', 11);
  if (colon == std::string_view::npos || colon - 11 < 1 || colon - 11 > 2) return std::nullopt;
  if (!Digits(t, 11, colon - 11, hour) || !Digits(t, colon + 1, 2, minute) ||
      t.size() != colon + 3) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59) {
    return std::nullopt;
  }
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;  // let the zone's rules decide summer time
  time_t secs = mktime(&tm);
  if (secs == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(secs) * 1000;
}

std::string FormatLocalMinute(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min);
}

int64_t FloorToMinute(int64_t ms) {
  int64_t r = ms % kMinuteMs;
  if (r < 0) r += kMinuteMs;
  return ms - r;
}

}  // namespace zuvi::desktopui::audit
