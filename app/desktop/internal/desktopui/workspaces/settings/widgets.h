// The small drawing vocabulary of the settings pages (and of the plugin, about and account pages
// that look like them): a status pill, a note line, a note card and a footer bar, and the 120 ms
// rule by which an action in flight may show itself busy.
//
// The functions keep no state and start no work; each returns the element it built so the caller
// can key it (ui.NextKey before the call) or place it. Texts are passed already translated.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/ui.h"

namespace zuvi::desktopui::settings {

// Pill tones: 0 neutral, 1 success, 2 information, 3 warning, 4 error; others draw as neutral.
struct PillTokens {
  std::string_view fill, text, dot;
};
PillTokens PillTokensOf(int tone);

gui::El SettingsPill(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view label, int tone,
                     bool dot, bool monospace = false);
gui::El SettingsNoteRow(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view note);
gui::El SubtleInfoCard(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view title,
                       std::string_view body);
// actions, when given, draws the bar's buttons into its trailing row.
gui::El SettingsFooterBar(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view message,
                          bool warning, const std::function<void()>& actions);

// The fill of a selected choice card or tile: the accent's lightest tint, or in the dark the card
// surface with a little of the accent mixed in (the light tint would carry light text on light).
gui::Color SelectedChoiceFill(const desktopkit::Kit& kit, bool dark);

inline constexpr int64_t kActionBusyDelayMs = 120;

// Whether an action started at start_ms (0: unknown) and still active may show busy at now_ms.
// Before the delay has passed it asks the frame for a redraw when it will have, so the indicator
// turns on in time and a quick action never flashes one.
bool DelayedActionBusy(gui::Ui& ui, int64_t now_ms, int64_t start_ms, bool active);

}  // namespace zuvi::desktopui::settings
