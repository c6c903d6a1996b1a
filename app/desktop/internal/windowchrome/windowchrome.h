// Window chrome: window options with or without the system frame, the caption row and caption
// buttons (minimise, maximise or restore, close) of windows that draw their own title bar, the
// rounded root of floating windows, and the name of the display system.
//
// Thread safety: the drawing functions run on the UI thread of their window; Configure,
// FilterCaptionButtons and the display detection are pure.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/ui.h"
#include "gui/window_desc.h"

namespace zuvi::windowchrome {

struct Actions {
  std::function<void()> Minimize;
  std::function<void()> ToggleMaximize;
  std::function<void()> Close;
  std::function<bool()> IsMaximized;
};

// A window description plus the title-bar settings that systems with native title bars read.
struct WindowOptions {
  gui::WindowDesc Desc;
  std::string TitleBarStyle = "default";  // "default" or "hidden"
  bool HideWindowButtons = false;         // hide the framework's own window buttons
  std::optional<gui::ScreenPoint> WindowButtonPosition;
  bool DisableShadow = false;
  bool Vibrancy = false;
};

// The operating system this program runs on ("linux" here).
std::string_view RunningOS();

void Configure(WindowOptions& options, std::string_view os, bool frame);

// Opens a window through app.OpenWindow(desc, view) from a configured copy of the options.
template <typename App, typename View>
auto NewWindow(App& app, bool frame, WindowOptions options, View view) {
  Configure(options, RunningOS(), frame);
  return app.OpenWindow(options.Desc, std::move(view));
}

// Sets the frameless flag in the caller's options and opens the window. On systems other than
// Windows there is no native frame to adjust afterwards.
template <typename App, typename View>
auto NewFramelessWindow(App& app, WindowOptions& options, View view) {
  options.Desc.frameless = true;
  return app.OpenWindow(options.Desc, std::move(view));
}

// close, maximize and minimize (trimmed, any case), each once, in order of first appearance.
std::vector<std::string> FilterCaptionButtons(const std::vector<std::string>& names);

// The caption buttons of one side ("leading" or "trailing"); nothing when no name is accepted.
void ControlsForSide(gui::Ui& ui, std::string_view side, const Actions& actions,
                     std::string_view language, const std::vector<std::string>& names);

// A window root with the content and a 48-high caption row (drag area) holding the trailing
// minimise, maximise and close buttons.
gui::El View(gui::Ui& ui, const Actions& actions, std::string_view language,
             const std::function<void()>& content);

using EnvLookup = std::function<std::string(std::string_view)>;
// "wayland", "x11" or "unknown" from GDK_BACKEND, WAYLAND_DISPLAY, DISPLAY and XDG_SESSION_TYPE.
std::string DetectLinuxDisplayFromEnv(const EnvLookup& env);
// "darwin", "windows", the Linux display system for "linux", else "unknown".
std::string DetectDisplay(std::string_view os);

// The window's corner radius when positive and finite, else 8.
inline float WindowCornerRadius(std::optional<float> radius) {
  return radius && std::isfinite(*radius) && *radius > 0 ? *radius : 8;
}

void DecorateFloatingRoot(gui::Ui& ui, gui::El& root, bool transparent, gui::Color border);

// The quick panel's click-outside dismissal for Wayland layer windows; this platform has none, so
// it attaches nothing and returns a detach that does nothing.
std::function<void()> AttachWaylandLayerDismissBackdrop();

}  // namespace zuvi::windowchrome
