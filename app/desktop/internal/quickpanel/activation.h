// The activation record the helper sends to the quick-panel role with "activate": the captured
// paste target, the capture's failure code, what asked for the panel and the timings measured on
// the way.
//
// Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <string>

#include "app/desktop/internal/quickpanel/platform.h"
#include "base/json.h"

namespace zuvi::quickpanel {

struct PanelActivation {
  Target target;           // all zero when no usable target
  std::string error;       // failure code of the capture; "" when it succeeded
  bool favorites = false;  // open filtered to favourites
  std::string action;      // "open", "toggle" or "favorites"
  std::string trigger;     // "hotkey", "double_tap", "tray_menu", "main_window" or "cli"
  std::string warmth;      // "warm" or "cold"
  int64_t pre_ipc_ns = 0;
  int64_t target_capture_ns = 0;
  int64_t process_launch_ns = 0;
};

// The record of a capture on platform: the focused window as the target, or an all-zero target
// with the capture's failure code ("target" when it found no window).
PanelActivation CaptureActivation(Platform& platform);

}  // namespace zuvi::quickpanel

template <>
struct zuvi::base::json::Fields<zuvi::quickpanel::PanelActivation> {
  using T = zuvi::quickpanel::PanelActivation;
  static constexpr auto kList =
      FieldList{Field("target", &T::target),
                Field("error", &T::error, kOmitEmpty),
                Field("favorites", &T::favorites, kOmitEmpty),
                Field("action", &T::action, kOmitEmpty),
                Field("trigger", &T::trigger, kOmitEmpty),
                Field("warmth", &T::warmth, kOmitEmpty),
                Field("pre_ipc_ns", &T::pre_ipc_ns, kOmitEmpty),
                Field("target_capture_ns", &T::target_capture_ns, kOmitEmpty),
                Field("process_launch_ns", &T::process_launch_ns, kOmitEmpty)};
};
