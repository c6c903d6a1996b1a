// Quick-panel timing samples: one measurement of how the quick paste panel opened, how an action
// ended, how long a search or preview took, or how a panel session ended. The desktop checks each
// sample with ValidateQuickPanelSample before it sends it to the service's
// "/v1/diagnostics/quick-panel-sample" route, which checks it again.
//
// Thread safety: values and pure functions.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace zuvi::observability {

struct QuickPanelSample {
  std::string event;
  std::string trigger;
  std::string warmth;
  std::string action;
  std::string milestone;
  std::string stage;
  std::string kind;
  std::string result;
  std::string code;
  std::string reason;
  std::string outcome;
  std::string mode;
  std::string content_kind;
  std::optional<bool> used_search;
  std::optional<bool> used_filter;
  std::optional<double> duration_seconds;
  std::string placement_mode;
  std::string placement_fallback;

  bool operator==(const QuickPanelSample&) const = default;
};

// Checks every field against its vocabulary and the event's rules; writes the "none" defaults of
// `code` (open_attempt) and `reason` (action_result) into the sample.
bool ValidateQuickPanelSample(QuickPanelSample* sample);

// duration_seconds in whole milliseconds, halves away from zero.
int64_t QuickPanelDurationMs(double seconds);

// The local debug line "desktop.quick_panel" of a valid sample (keys sorted, with its line feed).
std::string QuickPanelLogLine(const QuickPanelSample& sample, int64_t time_nanos);

}  // namespace zuvi::observability

template <>
struct zuvi::base::json::Fields<zuvi::observability::QuickPanelSample> {
  using S = zuvi::observability::QuickPanelSample;
  static constexpr auto kList =
      FieldList{Field("event", &S::event, kOmitEmpty),
                Field("trigger", &S::trigger, kOmitEmpty),
                Field("warmth", &S::warmth, kOmitEmpty),
                Field("action", &S::action, kOmitEmpty),
                Field("milestone", &S::milestone, kOmitEmpty),
                Field("stage", &S::stage, kOmitEmpty),
                Field("kind", &S::kind, kOmitEmpty),
                Field("result", &S::result, kOmitEmpty),
                Field("code", &S::code, kOmitEmpty),
                Field("reason", &S::reason, kOmitEmpty),
                Field("outcome", &S::outcome, kOmitEmpty),
                Field("mode", &S::mode, kOmitEmpty),
                Field("content_kind", &S::content_kind, kOmitEmpty),
                Field("used_search", &S::used_search, kOmitEmpty),
                Field("used_filter", &S::used_filter, kOmitEmpty),
                Field("duration_seconds", &S::duration_seconds, kOmitEmpty),
                Field("placement_mode", &S::placement_mode, kOmitEmpty),
                Field("placement_fallback", &S::placement_fallback, kOmitEmpty)};
};
