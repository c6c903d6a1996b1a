#include "internal/observability/quick_panel.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string_view>

#include "internal/observability/line.h"
#include "internal/observability/one_of.h"

namespace zuvi::observability {

namespace {

using List = std::initializer_list<std::string_view>;

// Empty counts as absent; a present value must be one of the list.
bool Allowed(const std::string& v, List list) { return v.empty() || In(v, list); }

constexpr std::string_view kOpeningStages[] = {"target_capture", "process_launch", "window_create",
                                               "main_dispatch",  "placement",      "focus_wait",
                                               "first_frame",    "history_load"};
constexpr std::string_view kActionStages[] = {"prepare", "apply", "focus_return", "total"};

bool ValidDuration(double d) {
  if (!std::isfinite(d) || d < 0) return false;
  double ms = std::round(d * 1000);
  return ms < 9223372036854775808.0;
}

bool OpeningStage(const std::string& s) { return In(s, kOpeningStages); }
bool ActionStage(const std::string& s) { return In(s, kActionStages); }

bool ActionResultFits(const std::string& kind, const std::string& result) {
  if (result == "failed" || result == "cancelled") return true;
  if (result == "succeeded") return kind == "copy" || kind == "plugin_action";
  if (result == "dispatched")
    return kind == "paste" || kind == "plain_paste" || kind == "paste_keep_open";
  return false;
}

bool Terminal(const std::string& r) { return In(r, {"succeeded", "failed", "cancelled"}); }

// The code and reason rule: absent becomes "none" unless the result failed; a failure needs a value
// other than "none"; anything else needs "none".
bool NoneRule(const std::string& result, std::string& value) {
  if (value.empty()) {
    if (result == "failed") return false;
    value = "none";
    return true;
  }
  return result == "failed" ? value != "none" : value == "none";
}

}  // namespace

int64_t QuickPanelDurationMs(double seconds) {
  return static_cast<int64_t>(std::round(seconds * 1000));
}

bool ValidateQuickPanelSample(QuickPanelSample* s) {
  if (s == nullptr) return false;
  bool fields =
      Allowed(s->event, {"open_attempt", "open_duration", "open_stage", "open_slow",
                         "action_result", "action_duration", "session", "search", "preview"}) &&
      Allowed(s->trigger,
              {"cli", "hotkey", "keep_open", "tray_menu", "double_tap", "main_window"}) &&
      Allowed(s->warmth, {"cold", "warm", "already_visible"}) &&
      Allowed(s->action, {"open", "toggle", "favorites"}) &&
      Allowed(s->milestone, {"first_frame", "input_ready", "history_ready"}) &&
      (s->stage.empty() || OpeningStage(s->stage) || ActionStage(s->stage)) &&
      Allowed(s->kind, {"copy", "paste", "plain_paste", "plugin_action", "paste_keep_open"}) &&
      Allowed(s->result, {"succeeded", "failed", "cancelled", "dispatched"}) &&
      Allowed(s->code,
              {"none", "timeout", "internal", "ipc_failed", "launch_failed", "window_failed",
               "history_failed", "admission_rejected", "service_unavailable"}) &&
      Allowed(s->reason, {"none", "busy", "focus", "input", "plain", "target", "timeout",
                          "internal", "clipboard", "protected", "permission", "unsupported"}) &&
      Allowed(s->outcome, {"copied", "pasted", "failed", "superseded", "plugin_action",
                           "dismissed_blur", "dismissed_escape", "dismissed_toggle"}) &&
      Allowed(s->mode, {"local_filter", "remote_query"}) &&
      Allowed(s->content_kind, {"text", "files", "image", "mixed", "unknown"}) &&
      Allowed(s->placement_mode, {"caret", "center", "cursor"}) &&
      Allowed(s->placement_fallback,
              {"none", "caret_to_cursor", "caret_to_control", "cursor_to_center"}) &&
      (!s->duration_seconds || ValidDuration(*s->duration_seconds));
  if (!fields) return false;
  auto has = [](const std::string& v) { return !v.empty(); };
  bool duration = s->duration_seconds.has_value();
  const std::string& e = s->event;
  if (e == "open_attempt") {
    return has(s->trigger) && has(s->warmth) && has(s->action) && Terminal(s->result) &&
           NoneRule(s->result, s->code);
  }
  if (e == "open_duration")
    return has(s->milestone) && has(s->trigger) && has(s->warmth) && duration;
  if (e == "open_stage") return OpeningStage(s->stage) && has(s->warmth) && duration;
  if (e == "open_slow") return OpeningStage(s->stage) && has(s->warmth);
  if (e == "action_result") {
    return has(s->kind) && has(s->result) && ActionResultFits(s->kind, s->result) &&
           NoneRule(s->result, s->reason);
  }
  if (e == "action_duration") {
    return has(s->kind) && ActionStage(s->stage) && has(s->result) &&
           ActionResultFits(s->kind, s->result) && duration;
  }
  if (e == "session") {
    return has(s->outcome) && s->used_search.has_value() && s->used_filter.has_value() && duration;
  }
  if (e == "search") return has(s->mode) && Terminal(s->result) && duration;
  if (e == "preview") return has(s->content_kind) && Terminal(s->result) && duration;
  return false;
}

std::string QuickPanelLogLine(const QuickPanelSample& s, int64_t time_nanos) {
  LineBuilder b;
  b.String("time", FormatLogTime(time_nanos));
  b.String("level", "DEBUG");
  b.String("msg", "desktop.quick_panel");
  const std::pair<const char*, const std::string*> strings[] = {
      {"event", &s.event},
      {"trigger", &s.trigger},
      {"warmth", &s.warmth},
      {"action", &s.action},
      {"milestone", &s.milestone},
      {"stage", &s.stage},
      {"kind", &s.kind},
      {"result", &s.result},
      {"code", &s.code},
      {"reason", &s.reason},
      {"outcome", &s.outcome},
      {"mode", &s.mode},
      {"content_kind", &s.content_kind},
      {"placement_mode", &s.placement_mode},
      {"placement_fallback", &s.placement_fallback}};
  for (const auto& [key, value] : strings) {
    if (!value->empty()) b.String(key, *value);
  }
  if (s.used_search) b.Bool("used_search", *s.used_search);
  if (s.used_filter) b.Bool("used_filter", *s.used_filter);
  if (s.duration_seconds) b.Int("duration_ms", QuickPanelDurationMs(*s.duration_seconds));
  return b.Finish();
}

}  // namespace zuvi::observability
