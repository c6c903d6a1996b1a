// Resource and power samples: how much CPU time, memory, wake-ups and context switches one process
// used over a measured window (ResourceSample, sent by the desktop roles to the service's
// "/v1/diagnostics/resource-sample" route), the mobile power figures (PowerSample) and the iOS
// MetricKit figures (MetricKitReport), with the validators that every receiver applies.
//
// Thread safety: values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace zuvi::observability {

struct ResourceSample {
  std::string process_role;
  std::string app_state;
  std::string power_source;
  double window_seconds = 0;
  double cpu_seconds = 0;
  std::string cpu_probe_status;
  bool sleep_jumped = false;
  uint64_t memory_footprint_bytes = 0;
  std::string memory_probe_status;
  uint64_t heap_bytes = 0;  // "go_heap_bytes" on the wire: the process's own managed heap
  uint64_t wakeups = 0;
  std::string wakeups_probe_status;
  uint64_t context_switches = 0;
  std::string context_switches_status;

  bool operator==(const ResourceSample&) const = default;
};

struct PowerSample {
  std::string process_role;
  std::string app_state;
  std::string power_source;
  std::optional<int64_t> tx_bytes;
  std::optional<int64_t> rx_bytes;
  std::string network_probe_status;
  std::string thermal_level;
  double thermal_seconds = 0;
  std::string thermal_probe_status;
  std::string bg_mode;
  std::string screen_state;
  std::optional<bool> multicast_lock;
  double bg_mode_seconds = 0;
  std::optional<double> battery_drain_rate;
  std::optional<bool> low_power_mode;
  std::string battery_probe_status;

  bool operator==(const PowerSample&) const = default;
};

struct MetricKitReport {
  std::optional<double> cpu_seconds;
  std::optional<int64_t> wifi_tx_bytes;
  std::optional<int64_t> wifi_rx_bytes;
  std::optional<int64_t> cellular_tx_bytes;
  std::optional<int64_t> cellular_rx_bytes;
  std::optional<uint64_t> peak_memory_bytes;
  std::optional<double> foreground_seconds;
  std::optional<double> background_seconds;
  std::optional<double> scroll_hitch_time_ratio_ms_per_sec;
  std::optional<int64_t> app_hang_count;
  std::optional<double> app_hang_p95_ms;

  bool operator==(const MetricKitReport&) const = default;
};

// Fills an empty power source with "unknown", then checks roles, states, numbers and statuses.
bool ValidateResourceSample(ResourceSample* sample);
bool ValidatePowerSample(const PowerSample* sample);
bool ValidateMetricKitReport(const MetricKitReport* report);
// What the service accepts from a desktop role: roles "gui", "tray" and "quick_panel" with a
// window longer than 0, and a valid sample (the empty power source filled in).
bool AcceptDesktopResourceSample(ResourceSample* sample);

}  // namespace zuvi::observability

template <>
struct zuvi::base::json::Fields<zuvi::observability::ResourceSample> {
  using S = zuvi::observability::ResourceSample;
  static constexpr auto kList =
      FieldList{Field("process_role", &S::process_role),
                Field("app_state", &S::app_state),
                Field("power_source", &S::power_source, kOmitEmpty),
                Field("window_seconds", &S::window_seconds),
                Field("cpu_seconds", &S::cpu_seconds),
                Field("cpu_probe_status", &S::cpu_probe_status, kOmitEmpty),
                Field("sleep_jumped", &S::sleep_jumped, kOmitEmpty),
                Field("memory_footprint_bytes", &S::memory_footprint_bytes, kOmitEmpty),
                Field("memory_probe_status", &S::memory_probe_status, kOmitEmpty),
                Field("go_heap_bytes", &S::heap_bytes, kOmitEmpty),
                Field("wakeups", &S::wakeups, kOmitEmpty),
                Field("wakeups_probe_status", &S::wakeups_probe_status, kOmitEmpty),
                Field("context_switches", &S::context_switches, kOmitEmpty),
                Field("context_switches_probe_status", &S::context_switches_status, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::observability::PowerSample> {
  using S = zuvi::observability::PowerSample;
  static constexpr auto kList =
      FieldList{Field("process_role", &S::process_role),
                Field("app_state", &S::app_state),
                Field("power_source", &S::power_source),
                Field("tx_bytes", &S::tx_bytes, kOmitEmpty),
                Field("rx_bytes", &S::rx_bytes, kOmitEmpty),
                Field("network_probe_status", &S::network_probe_status, kOmitEmpty),
                Field("thermal_level", &S::thermal_level, kOmitEmpty),
                Field("thermal_seconds", &S::thermal_seconds, kOmitEmpty),
                Field("thermal_probe_status", &S::thermal_probe_status, kOmitEmpty),
                Field("bg_mode", &S::bg_mode, kOmitEmpty),
                Field("screen_state", &S::screen_state, kOmitEmpty),
                Field("multicast_lock", &S::multicast_lock, kOmitEmpty),
                Field("bg_mode_seconds", &S::bg_mode_seconds, kOmitEmpty),
                Field("battery_drain_rate", &S::battery_drain_rate, kOmitEmpty),
                Field("low_power_mode", &S::low_power_mode, kOmitEmpty),
                Field("battery_probe_status", &S::battery_probe_status, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::observability::MetricKitReport> {
  using S = zuvi::observability::MetricKitReport;
  static constexpr auto kList =
      FieldList{Field("cpu_seconds", &S::cpu_seconds, kOmitEmpty),
                Field("wifi_tx_bytes", &S::wifi_tx_bytes, kOmitEmpty),
                Field("wifi_rx_bytes", &S::wifi_rx_bytes, kOmitEmpty),
                Field("cellular_tx_bytes", &S::cellular_tx_bytes, kOmitEmpty),
                Field("cellular_rx_bytes", &S::cellular_rx_bytes, kOmitEmpty),
                Field("peak_memory_bytes", &S::peak_memory_bytes, kOmitEmpty),
                Field("foreground_seconds", &S::foreground_seconds, kOmitEmpty),
                Field("background_seconds", &S::background_seconds, kOmitEmpty),
                Field("scroll_hitch_time_ratio_ms_per_sec", &S::scroll_hitch_time_ratio_ms_per_sec,
                      kOmitEmpty),
                Field("app_hang_count", &S::app_hang_count, kOmitEmpty),
                Field("app_hang_p95_ms", &S::app_hang_p95_ms, kOmitEmpty)};
};
