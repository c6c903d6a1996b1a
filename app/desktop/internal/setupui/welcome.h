// The welcome stage: a showcase cycling through three illustrated scenes of what the application
// does, beside (or above) the action column with the brand, the heading, the card reporting the
// previous version's data on this computer, and the start button.
//
// Thread safety: UI thread, inside the frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/desktop/internal/setupui/model.h"

namespace zuvi::setupui {

inline constexpr int64_t kSceneAdvanceMs = 5200;

// The showcase's per-element state (under "setupui.showcase").
struct ShowcaseState {
  std::string scene = "pipeline";
  bool manual = false;   // the user picked a scene: no more automatic changes
  bool hovered = false;  // the pointer was over the showcase in the previous frame
  int64_t last = 0;      // when the scene last changed (ms)
};

// The scene after id in the fixed order (an unknown id stays).
std::string NextScene(std::string_view id);
// One frame's automatic advance at now_ms.
void AdvanceShowcase(ShowcaseState& s, int64_t now_ms, bool reduced_motion);

// Which state the detection card shows: "detecting", "error", "found" or "" (no card).
std::string_view DetectCardState(const Model& m);

void RenderWelcome(gui::Ui& ui, const StageFrame& f, const Model& m, const StageActions& a);

}  // namespace zuvi::setupui
