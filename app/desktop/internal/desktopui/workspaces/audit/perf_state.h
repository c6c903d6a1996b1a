// The performance page's state between frames: the chosen window, runtime filter and custom
// range, the last answers of the two performance requests, and the bookkeeping of the request in
// flight (its number, its start, the key it asked for, the back-off after failures).
//
// Thread safety: UI thread only. Worker jobs never see this record; they get copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audit/perf_background.h"
#include "engine/audit/perf_report.h"

namespace zuvi::desktopui::audit {

using PerfResult = engine::audittrail::AuditPluginPerfResult;
using PerfSeries = engine::audittrail::AuditPluginPerfSeries;
using BackgroundWindow = engine::audittrail::AuditBackgroundPerfWindow;
using BackgroundProcess = engine::audittrail::AuditBackgroundPerfProcess;

struct BackgroundResult {
  std::optional<BackgroundWindow> summary;
  std::vector<BackgroundWindow> sessions;
};

struct PerfState {
  std::string window;          // "15m" .. "90d" or "custom"; anything else reads as "1h"
  std::string runtime_filter;  // "all", "core", "proc", "lua", "builtin"
  std::string custom_from;     // "YYYY-MM-DD HH:MM", local time
  std::string custom_until;
  int64_t since_ms = 0;  // the applied custom range; 0 until one was set
  int64_t until_ms = 0;  // inclusive: the last millisecond of its last minute
  bool range_error = false;
  BackgroundResult background;
  bool background_loaded = false;
  std::string background_selection;  // empty or "summary", else a session key
  std::string sort_col;
  bool sort_asc = false;
  std::string focused_series;
  PerfResult data;
  bool loaded = false;
  bool loading = false;
  int64_t loading_since = 0;  // Unix ms; 0 when idle
  bool failed = false;
  std::string last_query_key;
  int64_t last_loaded_at = 0;  // Unix ms
  uint64_t request_seq = 0;
  // Automatic requests after failures wait until retry_at; the wait doubles per failure.
  int64_t retry_at = 0;  // Unix ms
  int64_t retry_delay_ms = 0;
};

}  // namespace zuvi::desktopui::audit
