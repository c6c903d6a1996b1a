// The service's diagnostics routes as the diagnostics page uses them: the effective log levels of
// the local and upload targets (with a temporary override's expiry) and what the telemetry
// controller does with each signal.
//
// Thread safety: implementations may be called from any thread at once; each call is bound to its
// context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::settings {

struct LogLevel {
  std::string configured_level;
  std::string effective_level;
  std::string source;
  std::optional<int64_t> expires_at_ms;  // Unix ms; present while an override is active
};

struct LogLevels {
  LogLevel local;
  LogLevel remote;
};

struct TelemetrySignal {
  std::string state;  // disabled, starting, active, degraded, stopping
  uint64_t dropped_records = 0;
  // Why a degraded signal sends nothing, e.g. "not_configured" (no collector endpoint); empty
  // when the service names none.
  std::string last_error_code;
};

struct TelemetryStatus {
  bool effective_enabled = false;
  TelemetrySignal logs, metrics, traces, analytics;
};

class DiagnosticsService {
 public:
  virtual ~DiagnosticsService() = default;
  virtual base::Result<LogLevels> Levels(const base::Context& ctx) = 0;
  virtual base::Result<TelemetryStatus> Telemetry(const base::Context& ctx) = 0;
  // A temporary override of target ("local" or "remote") at level for duration_seconds.
  virtual base::Result<LogLevels> SetLevel(const base::Context& ctx, std::string_view target,
                                           std::string_view level, int64_t duration_seconds) = 0;
  // Removes target's override.
  virtual base::Result<LogLevels> ResetLevel(const base::Context& ctx, std::string_view target) = 0;
};

// The routes of the local API (/v1/diagnostics/log-level and /v1/diagnostics/telemetry).
std::shared_ptr<DiagnosticsService> NewApiDiagnosticsService(api::Client client);

// The records of the routes' JSON answers (unknown members are ignored).
base::Result<LogLevels> DecodeLogLevels(const base::json::Value& v);
base::Result<TelemetryStatus> DecodeTelemetry(const base::json::Value& v);

}  // namespace zuvi::desktopui::settings
