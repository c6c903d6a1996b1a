// The diagnostics page of Settings: the telemetry switches with what the service currently does
// with each signal, the local and upload log levels with a temporary 15-minute debug override of
// either, and the export of a diagnostic log archive and the opening of the logs folder.
//
// The service's state is read on the live model's worker when the page is first drawn and again
// 5 s after each read completed while it stays on screen; the host actions run on threads of their
// own. Switches and selects edit the frame's working copy; overrides live only in the service.
//
// Thread safety: UI thread only; results come back through the live model's results queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/diagnostics_service.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::settings {

inline constexpr int64_t kDiagnosticsJobTimeoutMs = 15'000;
inline constexpr int64_t kDiagnosticsReadIntervalMs = 5'000;
inline constexpr int64_t kDiagnosticsActionTimeoutMs = 5 * 60'000;
inline constexpr int64_t kDebugOverrideSeconds = 900;

// The host's two actions; either may be empty (its button is then off).
struct DiagnosticsActions {
  // Asks for a destination and writes the archive there; "" when the user cancelled.
  std::function<base::Result<std::string>(const base::Context&)> export_logs;
  std::function<base::Status(const base::Context&)> open_logs;
};

struct DiagnosticsState {
  std::shared_ptr<DiagnosticsService> service;
  DiagnosticsActions actions;
  LogLevels levels;
  TelemetryStatus telemetry;
  // The last read or override succeeded.
  bool loaded = false;
  // A read, an override or a host action is in flight.
  bool busy = false;
  int64_t next_read = 0;  // 0: at the next frame
  std::string err;        // translated
  std::string notice;     // translated
};

void RefreshDiagnostics(ViewState& v, const std::shared_ptr<DiagnosticsState>& state);
// A 15-minute debug override of target ("local" or "remote"), or its removal (clear).
void SetDiagnosticsOverride(ViewState& v, const std::shared_ptr<DiagnosticsState>& state,
                            std::string_view target, bool clear);
// Runs the host's export (true) or open-logs (false) action.
void RunDiagnosticsAction(ViewState& v, const std::shared_ptr<DiagnosticsState>& state,
                          bool export_logs);

// The time left until expires_ms as "MM:SS" (minutes not capped; a past expiry is "00:00").
std::string FormatOverrideRemaining(int64_t now_ms, int64_t expires_ms);

// Whether a temporary override is in effect on either target (the sidebar item's mark).
bool DiagnosticsOverrideActive(const DiagnosticsState& s);

void DiagnosticsPage(PageFrame& f, const std::shared_ptr<DiagnosticsState>& state);

// A state over the service and the host's actions.
std::shared_ptr<DiagnosticsState> NewDiagnosticsState(std::shared_ptr<DiagnosticsService> service,
                                                      DiagnosticsActions actions);

// The page as the settings workspace's "diagnostics" item.
PageHook DiagnosticsPageHook(std::shared_ptr<DiagnosticsState> state);

}  // namespace zuvi::desktopui::settings
