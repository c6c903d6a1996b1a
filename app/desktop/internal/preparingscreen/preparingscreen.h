// The screen the main window shows while the runtime starts for it, while the main window's model
// loads, and when the start failed: an animated dot matrix with the cat-head and wordmark lockup,
// a status block (title, phase, pixel progress bar, or the failure with its retry button) and a
// bottom row with the matrix caption and the diagnostics export button.
//
// Thread safety: UI thread only; the state is the session's and is touched only while a frame is
// built and painted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/color.h"
#include "gui/geometry.h"
#include "gui/ui.h"

namespace zuvi::preparingscreen {

// Times are Unix milliseconds; 0 is unset.
struct Props {
  std::string Lang;
  std::string Phase;  // "tray_request", "gui_profile" or "history"; anything else: "tray_request"
  bool Ready = false;
  bool Slow = false;
  std::string ErrorMessage;  // non-empty: the failure form
  std::string ErrorCause;    // the failure's cause as the system gave it, shown untranslated
  bool Starting = false;
  bool Exporting = false;
  int64_t StartedAt = 0;
  int64_t ShownAt = 0;
  int64_t ExportPulseAt = 0;
  std::function<void()> OnRetry = {};
  std::function<void()> OnExport = {};
};

struct State {
  int64_t originAt = 0;
  gui::Rect diagBtnBounds;  // window coordinates, last frame
  gui::Rect rootBounds;     // window coordinates, last frame
};

struct RGB3 {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RGB3&) const = default;
};

struct PixelPalette {
  RGB3 bg, cutout, base, accent, cyan, catA, warn, errCol;
  gui::Color trackBg, trackBdr, cellOff;
  RGB3 cellHead, warnHead;
  double baseAlpha = 0, waveScale = 0;
};

PixelPalette Palette(bool dark);

struct PhaseInfo {
  std::string_view code;
  std::string_view description;  // catalogue key
  float progress = 0;            // 0..1
};
PhaseInfo PhaseInfoAt(int64_t now_ms, const Props& props);

// How long the screen must still show: 1 s from when it was first drawn (1 s while unset).
int64_t RemainingMs(int64_t shown_at_ms, int64_t now_ms);

// The number of filled cells of the progress bar (0..20).
int FilledCells(float progress);

// Builds the screen into the current parent. state: nullptr for a fresh one this frame.
void Render(gui::Ui& ui, bool dark, State* state, const Props& props);

}  // namespace zuvi::preparingscreen
