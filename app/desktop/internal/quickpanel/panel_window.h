// The panel's window over the GUI framework's SDL host: a small always-on-top window that shows
// the recent history (PanelList) and exists only while the panel is open. Show opens a window at
// the position the placement gave (MoveTo) and loads the items from the service; Hide closes it,
// and the next Show opens a new one. Enter or a click applies the selected item through the
// panel's controller (a paste into the target); Escape, or the window manager closing the window,
// dismisses the panel with the outcome "dismissed_escape". The window is drawn in the app's
// appearance (SdlApp::SetThemeSource).
//
//   auto window = NewSdlPanelWindow(app, &client, spawn);
//   SdlPanelWindow* raw = window.get();
//   PanelHost panel({..., .window = std::move(window)});
//   raw->Attach(&panel);
//
// Ownership: the app must outlive the window; the panel attached must outlive it too (the panel
// owns it). Thread safety: UI thread only (the app's thread); loads run on spawned tasks and come
// back through SdlApp::Post.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/quickpanel/panel_host.h"
#include "app/desktop/internal/quickpanel/panel_list.h"
#include "gui/sdl_host.h"

namespace zuvi::quickpanel {

inline constexpr int64_t kPanelWidth = 420;
inline constexpr int64_t kPanelHeight = 520;
inline constexpr const char* kPanelTitle = "zuvi quick panel";

class SdlPanelWindow : public PanelWindow {
 public:
  // client may be null (no items are loaded); spawn empty: a detached thread.
  SdlPanelWindow(gui::SdlApp& app, const api::Client* client,
                 std::function<void(std::function<void()>)> spawn);
  ~SdlPanelWindow() override;

  void Attach(PanelHost* panel) { panel_ = panel; }

  bool Show() override;
  void Hide() override;
  bool Visible() override { return window_ != nullptr; }
  bool Focused() override;
  std::pair<int64_t, int64_t> Extent() override { return {kPanelWidth, kPanelHeight}; }
  void MoveTo(const Point& at) override { position_ = at; }

  // The open window (null while hidden), for tests and measurements.
  gui::SdlWindow* window() const { return window_; }
  const PanelList& list() const { return list_; }

 private:
  void View(gui::Ui& ui);
  void Load();
  void Dismiss();

  gui::SdlApp& app_;
  const api::Client* client_;
  std::function<void(std::function<void()>)> spawn_;
  PanelHost* panel_ = nullptr;
  gui::SdlWindow* window_ = nullptr;
  std::optional<Point> position_;
  PanelList list_;
  uint64_t opening_ = 0;  // advanced by each Show that opens a window; stale loads are dropped
  bool closing_ = false;  // the window manager is closing the window: the app destroys it
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zuvi::quickpanel
