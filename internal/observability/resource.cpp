#include "internal/observability/resource.h"
#include "internal/observability/one_of.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zuvi::observability {

namespace {

constexpr std::string_view kAppStates[] = {"foreground", "background", "background_screen_off",
                                           "suspended"};
constexpr std::string_view kPowerSources[] = {"battery", "plugged", "unknown"};

bool FiniteNonNegative(double d) { return std::isfinite(d) && d >= 0; }
bool ProbeStatus(const std::string& s) {
  return s.empty() || In(s, {"ok", "error", "unsupported"});
}

template <typename T>
bool NotNegative(const std::optional<T>& v) {
  return !v || *v >= 0;
}
bool FiniteOrAbsent(const std::optional<double>& v) { return !v || FiniteNonNegative(*v); }

}  // namespace

bool ValidateResourceSample(ResourceSample* s) {
  if (s == nullptr) return false;
  if (s->power_source.empty()) s->power_source = "unknown";
  return In(s->process_role,
            {"gui", "tray", "service", "mobile_app", "quick_panel", "ios_keyboard"}) &&
         In(s->app_state, kAppStates) && In(s->power_source, kPowerSources) &&
         FiniteNonNegative(s->window_seconds) && FiniteNonNegative(s->cpu_seconds) &&
         ProbeStatus(s->cpu_probe_status) && ProbeStatus(s->memory_probe_status) &&
         ProbeStatus(s->wakeups_probe_status) && ProbeStatus(s->context_switches_status);
}

bool AcceptDesktopResourceSample(ResourceSample* s) {
  if (s == nullptr) return false;
  return In(s->process_role, {"gui", "tray", "quick_panel"}) && s->window_seconds > 0 &&
         ValidateResourceSample(s);
}

bool ValidatePowerSample(const PowerSample* s) {
  if (s == nullptr) return false;
  if (!In(s->process_role, {"mobile_app", "ios_keyboard"}) || !In(s->app_state, kAppStates) ||
      !In(s->power_source, kPowerSources)) {
    return false;
  }
  if (!ProbeStatus(s->network_probe_status) || !ProbeStatus(s->thermal_probe_status) ||
      !ProbeStatus(s->battery_probe_status)) {
    return false;
  }
  if (!NotNegative(s->tx_bytes) || !NotNegative(s->rx_bytes)) return false;
  if (!FiniteNonNegative(s->thermal_seconds) || !FiniteNonNegative(s->bg_mode_seconds))
    return false;
  if (!s->thermal_level.empty() &&
      !In(s->thermal_level, {"nominal", "fair", "serious", "critical"})) {
    return false;
  }
  if (!s->bg_mode.empty()) {
    if (!In(s->bg_mode, {"shizuku", "fgs_idle", "overlay_event", "overlay_polling"}) ||
        !In(s->screen_state, {"on", "off"}) || !s->multicast_lock) {
      return false;
    }
  }
  if (s->battery_drain_rate) {
    if (!FiniteNonNegative(*s->battery_drain_rate) || !s->low_power_mode) return false;
  }
  return true;
}

bool ValidateMetricKitReport(const MetricKitReport* r) {
  if (r == nullptr) return false;
  return FiniteOrAbsent(r->cpu_seconds) && FiniteOrAbsent(r->foreground_seconds) &&
         FiniteOrAbsent(r->background_seconds) &&
         FiniteOrAbsent(r->scroll_hitch_time_ratio_ms_per_sec) &&
         FiniteOrAbsent(r->app_hang_p95_ms) && NotNegative(r->wifi_tx_bytes) &&
         NotNegative(r->wifi_rx_bytes) && NotNegative(r->cellular_tx_bytes) &&
         NotNegative(r->cellular_rx_bytes) && NotNegative(r->app_hang_count);
}

}  // namespace zuvi::observability
