#include "app/desktop/internal/desktopui/workspaces/settings/diagnostics_service.h"

#include <utility>

#include "base/json.h"

namespace zuvi::base::json {

template <>
struct Fields<zuvi::desktopui::settings::LogLevel> {
  using R = zuvi::desktopui::settings::LogLevel;
  static constexpr auto kList =
      FieldList{Field("configured_level", &R::configured_level),
                Field("effective_level", &R::effective_level), Field("source", &R::source),
                Field("expires_at_ms", &R::expires_at_ms)};
};

template <>
struct Fields<zuvi::desktopui::settings::LogLevels> {
  using R = zuvi::desktopui::settings::LogLevels;
  static constexpr auto kList = FieldList{Field("local", &R::local), Field("remote", &R::remote)};
};

template <>
struct Fields<zuvi::desktopui::settings::TelemetrySignal> {
  using R = zuvi::desktopui::settings::TelemetrySignal;
  static constexpr auto kList =
      FieldList{Field("state", &R::state), Field("dropped_records", &R::dropped_records),
                Field("last_error_code", &R::last_error_code)};
};

template <>
struct Fields<zuvi::desktopui::settings::TelemetryStatus> {
  using R = zuvi::desktopui::settings::TelemetryStatus;
  static constexpr auto kList =
      FieldList{Field("effective_enabled", &R::effective_enabled), Field("logs", &R::logs),
                Field("metrics", &R::metrics), Field("traces", &R::traces),
                Field("analytics", &R::analytics)};
};

}  // namespace zuvi::base::json

namespace zuvi::desktopui::settings {
namespace {

template <typename T>
base::Result<T> DiagDecodeAs(const base::json::Value& v, std::string_view what) {
  T out;
  if (base::Status st = base::json::Decode(v, out); !st) {
    return base::Err(base::Wrap(st.error(), what));
  }
  return out;
}

template <typename T>
base::Result<T> DiagAnswer(const api::Reply<base::json::Value>& r, std::string_view what) {
  if (!r.ok()) return base::Err(r.error());
  return DiagDecodeAs<T>(*r, what);
}

class ApiDiagnosticsService final : public DiagnosticsService {
 public:
  explicit ApiDiagnosticsService(api::Client client) : client_(std::move(client)) {}

  base::Result<LogLevels> Levels(const base::Context& ctx) override {
    return DiagAnswer<LogLevels>(client_.LogLevels(ctx), "log levels");
  }
  base::Result<TelemetryStatus> Telemetry(const base::Context& ctx) override {
    return DiagAnswer<TelemetryStatus>(client_.Telemetry(ctx), "telemetry");
  }
  base::Result<LogLevels> SetLevel(const base::Context& ctx, std::string_view target,
                                   std::string_view level, int64_t duration_seconds) override {
    return DiagAnswer<LogLevels>(client_.SetLogLevel(ctx, target, level, duration_seconds),
                                 "log levels");
  }
  base::Result<LogLevels> ResetLevel(const base::Context& ctx, std::string_view target) override {
    return DiagAnswer<LogLevels>(client_.ResetLogLevel(ctx, target), "log levels");
  }

 private:
  api::Client client_;
};

}  // namespace

std::shared_ptr<DiagnosticsService> NewApiDiagnosticsService(api::Client client) {
  return std::make_shared<ApiDiagnosticsService>(std::move(client));
}

base::Result<LogLevels> DecodeLogLevels(const base::json::Value& v) {
  return DiagDecodeAs<LogLevels>(v, "log levels");
}

base::Result<TelemetryStatus> DecodeTelemetry(const base::json::Value& v) {
  return DiagDecodeAs<TelemetryStatus>(v, "telemetry");
}

}  // namespace zuvi::desktopui::settings
