// The performance page's selection turned into questions: the window and runtime tables, the
// normalisation written back into the state, the query key, the strict local-time parser of the
// custom range fields and the field form of a time.
//
// Thread safety: pure functions of the state; the local-time ones read the process's time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_state.h"

namespace zuvi::desktopui::audit {

inline constexpr int64_t kPerfReuseMs = 5'000;
inline constexpr int64_t kPerfJobTimeoutMs = 15'000;
inline constexpr int64_t kPerfCallsTimeoutMs = 10'000;
inline constexpr int64_t kPerfBackgroundLimit = 100;
inline constexpr int64_t kPerfRetryFirstMs = 2'000;
inline constexpr int64_t kPerfRetryMaxMs = 30'000;
// The last millisecond of a minute, added to the start of a range's last minute.
inline constexpr int64_t kMinuteEndMs = 59'999;

struct PerfChoice {
  std::string_view value;
  std::string_view label;  // message key
  int64_t length_ms = 0;   // windows only; 0 for the custom range
};

std::span<const PerfChoice> PerfWindows();
std::span<const PerfChoice> PerfRuntimes();

// The window, "1h" written back unless it is one of the seven values.
std::string PerfWindow(PerfState& s);
// The runtime filter, "all" written back unless it is one of the five values.
std::string PerfRuntime(PerfState& s);
// "custom|<runtime>|<since>|<until>" for the custom range, else "<window>|<runtime>".
std::string PerfQueryKey(PerfState& s);

// The plugin query of the current selection.
engine::audittrail::AuditPluginPerfQuery PerfPluginQuery(PerfState& s);
struct BackgroundRange {
  int64_t since_ms = 0;
  int64_t until_ms = 0;
};
BackgroundRange PerfBackgroundRange(PerfState& s, int64_t now_ms);

// "YYYY-MM-DD H:MM" or "YYYY-MM-DD HH:MM" (spaces around allowed) as Unix ms in local time;
// nullopt for any other form or a field out of range.
std::optional<int64_t> ParseLocalMinute(std::string_view text);
// "YYYY-MM-DD HH:MM" of a Unix ms time in local time.
std::string FormatLocalMinute(int64_t ms);
// The start of the local minute holding ms.
int64_t FloorToMinute(int64_t ms);

}  // namespace zuvi::desktopui::audit
