// The host's accessibility permission, for hosts on which pasting into other applications needs
// it: a check, a guide that walks the user through granting it, and bringing the wizard back to
// the front. A host without the permission (X11 needs none) gives no hooks, and the wizard's
// accessibility stage is never entered.
//
// Thread safety: Check and OpenGuide are called on the UI thread; the guide's OnGranted and
// OnClosed may be called on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/desktop/internal/setupui/model.h"
#include "app/desktop/vadorir/color_theme.h"
#include "base/error.h"
#include "gui/ui.h"

namespace zuvi::setupui {

struct AccessibilityGuideConfig {
  std::string Language;
  const vadorir::ColorTheme* Colors = nullptr;
  std::function<void()> OnGranted;
  std::function<void()> OnClosed;
};

struct AccessibilityHooks {
  std::function<bool()> Check;
  // Opens the guide; returns the function that closes it.
  std::function<base::Result<std::function<void()>>(const AccessibilityGuideConfig&)> OpenGuide;
  std::function<void()> FocusHost;
};

// What a guide reported: 1 granted, 2 closed; gen is the guide's generation.
struct AccessibilityEvent {
  int kind = 0;
  int64_t gen = 0;
};
inline constexpr int kA11yGranted = 1;
inline constexpr int kA11yClosed = 2;

inline constexpr std::string_view kToastA11yNotEnabled = "setup-a11y-not-enabled";
inline constexpr std::string_view kToastA11yError = "setup-a11y-error";

// Draws the accessibility stage.
void RenderAccessibility(gui::Ui& ui, const StageFrame& f, const Model& m, const StageActions& a);

}  // namespace zuvi::setupui
