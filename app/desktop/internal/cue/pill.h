// Drawing the cue pill from a PillState: a capsule with the cue's actions (a primary button with
// its keycap, up to two secondary ones) or the progress of an incoming item, a close button that
// carries the countdown ring, and the cross-fade when a finished receive turns into actions. Also
// the cue's palette (the floating stack uses it too), its icons and the width estimates the cue
// window is sized from before the first layout.
//
// Thread safety: RenderPill runs on the window's UI thread; the rest are pure functions (the icons
// are parsed once per process and shared).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/cue/controller.h"
#include "gui/painter.h"
#include "gui/ui.h"

namespace zuvi::cue {

struct Palette {
  gui::Color cue_bg, cue_border, cue_highlight;
  gui::Color shadow_far;
  float shadow_far_y = 0, shadow_far_blur = 0;
  gui::Color shadow_near;
  float shadow_near_y = 0, shadow_near_blur = 0;
  gui::Color border, border_strong, text_primary, text_secondary, subtle_hover;
  gui::Color accent500, accent600, accent_soft, accent_wash_start, accent_wash_end, track_bg;
  gui::Color ok_bg, ok_fg, ok_wash, err_bg, err_fg;
  gui::Color keycap_bg, keycap_border;
};

Palette PaletteFor(bool dark);

// Every callback may be empty.
struct PillCallbacks {
  std::function<void(const std::string& cue_id, const std::string& action_key)> trigger;
  std::function<void(const std::string& cue_id)> dismiss;
  std::function<void(const std::string& operation_id)> cancel_receive;
  std::function<void(bool hovered)> hover;
  // The slot's cue ID (empty without actions) and the pill's rectangle in window coordinates.
  std::function<void(const std::string& cue_id, float x, float y, float w, float h)> layout;
};

// One frame of the pill.
void RenderPill(gui::Ui& ui, const PillCallbacks& callbacks, const PillState& state);

inline constexpr float kPillHeight = 44;

// The room around the pill in its window, top, right, bottom, left: at least 14, 32, 42, 32, and
// as much as the drop shadows of either theme reach, so that they fade out inside the window.
gui::Insets PillStage();

// Widths in logical pixels, from character counts only (no text shaping).
int EstimatePillWidth(const PillState& state);
int EstimateActionPillWidth(const std::optional<api::CueSlot>& slot, std::string_view shortcut);
int EstimateReceivePillWidth(std::string_view language, const std::optional<ReceiveSnapshot>& s);

// The glyph of an action's icon name (aliases and "link" for anything unknown), and of a phase.
std::shared_ptr<const gui::Image> ActionIconSVG(std::string_view name);
std::shared_ptr<const gui::Image> ReceiveStatusIconSVG(ReceivePhase phase);
// The table entry an action's icon name resolves to.
std::string ActionIconName(std::string_view name);

// The keycap text of a shortcut: trimmed, "space" in any case shown as "Space".
std::string FormatShortcutBadge(std::string_view shortcut);

// The colour with its alpha multiplied by k (clamped to 0..1), rounded half away from zero.
gui::Color WithAlphaMul(gui::Color c, float k);

// 1 - (1 - x)^4.
float Ease(float x);

// The countdown ring over a box of size: a track circle and, clockwise from 12 o'clock, the arc of
// the progress share.
void DrawCountdownRing(gui::Painter& p, gui::Size size, float progress, gui::Color track,
                       gui::Color arc);

}  // namespace zuvi::cue
