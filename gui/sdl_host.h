// Real windows over SDL2: several windows per process, painting straight into each window's
// surface (no GPU path), a device scale chosen by the application, frameless windows whose drag
// regions move them through SDL's hit test, an event loop that sleeps until input, a wake or a
// requested frame is due, and a wake that any thread may call.
//
// Thread safety: SdlApp and SdlWindow belong to the thread that made the app (the UI thread);
// WakeHandle::Wake and SdlApp::WakeFromAnyThread may be called from any thread.
#pragma once

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "gui/alpha_outline.h"
#include "gui/pointer_shape.h"
#include "gui/system_languages.h"
#include "gui/system_preferences.h"
#include "gui/window_core.h"
#include "gui/window_desc.h"

namespace zuvi::gui {

// The description plus what only this host chooses: the device scale and the clear colour (give
// a transparent window a clear colour with alpha, such as Color{}).
struct WindowOptions : WindowDesc {
  float scale = 1;  // device pixels per logical pixel
  Color clear = Color::Rgb(0xffffff);
  // Called on the UI thread when the user or the window manager asks to close the window; false
  // keeps the window open (on_close is then not called). None: the window closes.
  std::function<bool()> close_requested;
  // Called on the UI thread when the user or the window manager closes the window, just before
  // the app destroys it.
  std::function<void()> on_close;
  // Called on the UI thread when the window is shown or restored (true) and when it is hidden or
  // iconified (false), each time the state changes.
  std::function<void(bool shown)> on_visibility;
};

// The options of a floating panel over other windows: frameless, transparent where it paints
// nothing, of one size, always on top, opened hidden and never focused.
inline WindowOptions FloatingPanelOptions(std::string title, Size size, ScreenPoint position) {
  WindowOptions o;
  o.title = std::move(title);
  o.size = size;
  o.position = position;
  o.frameless = true;
  o.transparent = true;
  o.clear = Color{};
  o.resizable = false;
  o.always_on_top = true;
  o.hidden = true;
  o.panel = true;
  return o;
}

class ImageLoader;
class SdlApp;

// A thread-safe way to ask a window for a frame; harmless after the window is closed.
class WakeHandle {
 public:
  void Wake();

 private:
  friend class SdlWindow;
  std::mutex mu_;
  FrameScheduler* scheduler_ = nullptr;
};

class SdlWindow {
 public:
  ~SdlWindow();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  Ui& ui() { return core_.ui(); }
  FrameScheduler& scheduler() { return core_.scheduler(); }
  // Shared with other threads; stays valid after the window closes.
  std::shared_ptr<WakeHandle> waker() const { return waker_; }
  void SetScale(float scale);
  float scale() const { return scale_; }
  gui::Size size() const { return logical_; }
  // The description the window was opened with, kept current by the setters below.
  const WindowDesc& desc() const { return options_; }
  void SetTitle(std::string title);
  // The picture the window manager and the taskbar show for the window, drawn at its own size
  // (at most 256 pixels a side). Fails when the picture cannot be drawn or the host refuses it.
  base::Status SetIcon(const Image& icon);
  // Logical pixels, clamped to the minimum size; the window repaints at the new size.
  void SetSize(gui::Size size);
  // None centres the window on its display.
  void SetPosition(std::optional<ScreenPoint> position);
  // A panel that follows the pointer: asks for the position and returns without waiting for the
  // window manager, as SetPosition does (SDL waits for it in 10 ms steps); position() reports the
  // new one once the move's event arrived. Any other window: SetPosition.
  void MovePanel(ScreenPoint position);
  // Where the window is now (the window manager may have moved it).
  ScreenPoint position() const;
  // The window's picture as PNG (what was last painted).
  base::Status SavePng(const std::filesystem::path& path) const;
  const FrameStats& last_frame() const { return last_; }
  uint32_t sdl_id() const { return sdl_id_; }
  // Raises the window and asks for the input focus.
  void Raise();
  // Iconifies the window; maximises it or restores it from maximised. Under X11 the window manager
  // is asked (ICCCM, _NET_WM_STATE) and carries it out later: maximized() follows its answer.
  void Minimize();
  void ToggleMaximize();
  bool maximized() const;
  // Maps the window; a panel (or activate false) is shown without taking the focus.
  void Show(bool activate);
  void Hide();
  bool visible() const;
  // The part of the window that takes pointer input, in logical pixels; elsewhere clicks reach the
  // windows below. None: the whole window; an empty list: nothing. X11 only (XFixes input shape).
  void SetInputRegion(const std::optional<std::vector<RegionRect>>& region);
  // Whether the window has the keyboard focus.
  bool focused() const { return focused_; }
  // The windowing system's handle of the window (an X window ID under X11; 0 elsewhere).
  uint64_t native_handle() const;

 private:
  friend class SdlApp;
  SdlWindow(SdlApp& app, base::Clock& clock, TextEngine& text, WindowOptions options, ViewFn view);
  base::Status Open();
  void RunFrame();
  void PaintFrame();
  void SurfaceChanged();
  // Paces the window's animations at the refresh rate of the display it is on.
  void ReadRefreshRate();
  void ApplyMinSize();
  void Queue(InputEvent e);
  // Tells on_visibility of a change of the shown state (repeats are dropped).
  void ReportVisibility(bool shown);
  // Whether the window is shown and not minimized as of the events pumped so far. A change is
  // reported by this rather than by the event that told of it: showing a window reports it at
  // once, and the hiding of an iconify still queued behind would otherwise say it hidden again.
  bool ShownNow() const;
  // A transparent window whose transparency does not show (X11 without a compositing manager)
  // is cut to what it paints at least half opaque, and those pixels are shown opaque; with a
  // compositing manager the whole window shows again.
  void UpdateOutline();
  // Starts or stops the input method for this window and places its candidate window.
  void UpdateTextInput();
  // Shows the pointer shape the last frame asked for while the pointer is over this window.
  void UpdatePointerShape();
  static int HitTest(void* window, const void* point, void* data);

  SdlApp& app_;
  base::Clock& clock_;
  WindowCore core_;
  WindowOptions options_;
  ViewFn view_;
  void* window_ = nullptr;  // SDL_Window
  uint32_t sdl_id_ = 0;
  cairo_surface_t* cairo_ = nullptr;
  void* offscreen_owner_ = nullptr;  // set when the window surface's format needs a copy
  float scale_ = 1;
  gui::Size logical_;
  bool full_ = true;
  std::vector<InputEvent> queue_;
  std::shared_ptr<WakeHandle> waker_;
  FrameStats last_;
  bool focused_ = false;
  std::optional<bool> reported_shown_;
  bool shown_ = false;
  std::optional<std::vector<RegionRect>> input_region_;
  AlphaOutline outline_;
  bool outline_applied_ = false;
  // What the window manager last said of maximised; read again after it changed.
  mutable std::optional<bool> maximized_;
  mutable bool maximized_read_ = false;
  // A size or scale asked for while this window's frame runs, applied after it.
  bool in_frame_ = false;
  bool size_pending_ = false;
  std::optional<float> pending_scale_;
};

class SdlApp {
 public:
  // Initialises SDL video (one app per process). The clock must outlive the app.
  static base::Result<std::unique_ptr<SdlApp>> Create(base::Clock& clock);
  ~SdlApp();
  SdlApp(const SdlApp&) = delete;
  SdlApp& operator=(const SdlApp&) = delete;

  // Opens a window; the app owns it until it is closed (the user or CloseWindow).
  base::Result<SdlWindow*> OpenWindow(WindowOptions options, ViewFn view);
  // The same at scale 1 with a white clear colour (transparent: fully transparent).
  base::Result<SdlWindow*> OpenWindow(const WindowDesc& desc, ViewFn view);
  // Whether the transparent pixels of a transparent window show what lies below it (on X11 that
  // takes a visual with alpha and a running compositing manager); the visual is asked afresh each
  // time, the manager followed as it comes and goes once a window has opened.
  bool ShowsTransparency() const;
  void CloseWindow(SdlWindow* window);
  const std::vector<std::unique_ptr<SdlWindow>>& windows() const { return windows_; }

  // Runs the loop until Quit or, unless the app is resident, until the last window closes.
  base::Status Run();
  // A resident app keeps running without windows (a process that opens windows on demand).
  void SetResident(bool resident);
  // Any thread: runs fn on the UI thread from the loop; dropped once the app is destroyed.
  void Post(std::function<void()> fn);
  // Handles pending events and paints the windows that are due, without blocking.
  void Pump();
  void Quit() { quit_ = true; }
  // The desktop's dark-mode and reduced-motion preferences, read once when the app was created;
  // every window opened follows the reduced-motion one.
  const SystemPreferences& preferences() const { return preferences_; }
  // The application's theme source: "dark" or "light", or "system" (the default; any other
  // value too) to follow the desktop's preference. Every window's Theme::dark follows it; open
  // windows whose appearance changes are redrawn.
  void SetThemeSource(std::string source);
  const std::string& theme_source() const { return theme_source_; }
  // Whether windows are drawn dark under the theme source.
  bool dark() const { return DarkUnder(theme_source_, preferences_); }
  // The user's preferred interface languages, read when the app was created (system_languages.h).
  const std::vector<std::string>& preferred_languages() const { return languages_; }
  // SDL's video driver in use ("x11", "wayland", ...): an X11 window in a Wayland session
  // reports "x11".
  std::string video_driver() const;
  // The decoder pool every window's pictures come from (Ui::Image with a source).
  ImageLoader& images() { return *images_; }
  // Any thread: returns a blocked Run so that due frames are painted.
  static void WakeFromAnyThread();

 private:
  SdlApp(base::Clock& clock, SystemPreferences preferences);
  friend class SdlWindow;
  void Dispatch(const void* event);
  SdlWindow* Find(uint32_t sdl_id) const;
  // Follows the compositing manager from the first window's display connection on.
  void WatchCompositor(void* sdl_window);
  // Whether a compositing manager draws the transparent pixels (not X11: always).
  bool Composited() const;
  // The pointer shape is one state per process (SDL puts it on every window): the window under
  // the pointer decides it.
  void ApplyPointerShape(PointerShape shape);

  base::Clock& clock_;
  TextEngine text_;
  std::unique_ptr<TextClipboard> clipboard_;  // the system clipboard, shared by the windows
  std::unique_ptr<ImageLoader> images_;       // outlives the windows, which detach from it
  std::vector<std::unique_ptr<SdlWindow>> windows_;
  std::array<void*, 3> cursors_{};  // SDL_Cursor per PointerShape, made on first use
  PointerShape pointer_shape_ = PointerShape::kArrow;
  // The modifiers as of the last key event handled. Typed text (and clicks where the window
  // system tells nothing) take them from here, not from SDL_GetModState: SDL reads ahead, so that
  // state may already hold a release that comes after them.
  uint16_t key_mods_ = 0;
  // The modifiers the window system gives the button event that comes next (sdl_native.h).
  std::optional<uint16_t> button_mods_;
  bool quit_ = false;
  bool resident_ = false;
  bool compositor_watched_ = false;
  std::optional<bool> compositor_;  // X11: whether a compositing manager runs, as last reported
  std::mutex posted_mu_;
  std::deque<std::function<void()>> posted_;  // guarded by posted_mu_
  SystemPreferences preferences_;
  std::string theme_source_ = "system";
  std::vector<std::string> languages_;
};

}  // namespace zuvi::gui
