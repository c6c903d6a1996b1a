// The `logging` and `telemetry` sections of the profile's config.toml as the telemetry controller
// takes them. The configuration file code embeds these records, fills them with the defaults
// below (the member initialisers) and validates them.
//
// The default telemetry endpoint is empty: this build names no collector, so an export signal
// that is switched on stays "degraded" with "not_configured" until the configuration names one.
//
// Thread safety: plain values.
#pragma once

#include <string>

namespace zuvi::observability {

struct Logging {
  std::string level = "info";
  friend bool operator==(const Logging&, const Logging&) = default;
};

// The remote log export switch and its level.
struct Logs {
  bool enabled = true;
  std::string level = "warn";
  friend bool operator==(const Logs&, const Logs&) = default;
};

// The switch of one export signal (metrics, analytics, traces).
struct Switch {
  bool enabled = true;
  friend bool operator==(const Switch&, const Switch&) = default;
};

struct Telemetry {
  bool enabled = true;
  std::string endpoint;
  Logs logs;
  Switch metrics;
  Switch analytics;
  Switch traces;
  friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

struct Config {
  Logging logging;
  Telemetry telemetry;
  friend bool operator==(const Config&, const Config&) = default;
};

// The defaults of both sections.
inline Config Default() { return Config{}; }

// The configuration of a controller that was given none (the local form of the desktop roles):
// both level words empty (they count as "info") and every switch off.
inline Config Unconfigured() {
  Config c;
  c.logging.level.clear();
  c.telemetry = Telemetry{false, "", Logs{false, ""}, Switch{false}, Switch{false}, Switch{false}};
  return c;
}

}  // namespace zuvi::observability
