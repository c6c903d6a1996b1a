// The desktop's appearance preferences the framework follows: dark mode and reduced motion, read
// from the freedesktop settings portal (color-scheme, and the desktop's enable-animations where
// the portal offers it). Without a session bus or a portal both are off.
//
// Thread safety: ReadSystemPreferences blocks for up to its timeout (a D-Bus round trip); call it
// at start-up or off the UI thread, and hand the result to the windows (Ui::SetReducedMotion).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zuvi::gui {

struct SystemPreferences {
  bool dark_mode = false;
  bool reduced_motion = false;
};

// The preferences from the portal's raw values (none: the portal did not answer for that key).
// color_scheme: 0 no preference, 1 prefer dark, 2 prefer light.
SystemPreferences PreferencesFrom(std::optional<uint32_t> color_scheme,
                                  std::optional<bool> enable_animations);

SystemPreferences ReadSystemPreferences(int timeout_ms = 500);

// Whether windows are drawn dark under a theme source: "dark" and "light" decide; "system", and
// any other value, follows the desktop's preference.
bool DarkUnder(std::string_view theme_source, const SystemPreferences& preferences);

}  // namespace zuvi::gui
