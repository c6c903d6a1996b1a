// The detail satellite's window holder and the synchroniser that keeps the panel's windows in
// step with its state after every change: the panel window's size at its zoom step, and the
// detail satellite beside the active row (or beside the whole panel) with the size its content
// needs. The satellite is created on first need, then moved, resized, hidden and shown again; a
// change of placement recreates it.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/windows/quick/state.h"

namespace zuvi::desktopui::quickpanel {

// "right" beside the active row, "right-start" beside the whole panel from its top.
inline constexpr std::string_view kPlaceRight = "right";
inline constexpr std::string_view kPlaceRightStart = "right-start";

// A child window of the panel placed beside an anchor rectangle in panel coordinates; shown
// without taking the focus.
class FlyoutHandle {
 public:
  virtual ~FlyoutHandle() = default;
  virtual void Destroy() = 0;
  virtual void Hide() = 0;
  virtual void Invalidate() = 0;
  virtual void SetAnchor(PanelRect anchor) = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void ShowInactive() = 0;
};

struct FlyoutSpec {
  std::string placement;
  PanelRect anchor;
  int width = 0;
  int height = 0;
};
// Creates a hidden flyout; null when none can be made.
using FlyoutFactory = std::function<std::unique_ptr<FlyoutHandle>(const FlyoutSpec&)>;

class SatelliteHost {
 public:
  ~SatelliteHost();
  void Sync(std::string_view placement, PanelRect anchor, int width, int height, bool stable,
            const FlyoutFactory& make);
  void Hide();
  // Destroys the window (the panel's own window goes).
  void Destroy();
  bool visible() const { return visible_; }
  bool exists() const { return flyout_ != nullptr; }
  const std::string& placement() const { return placement_; }

 private:
  std::unique_ptr<FlyoutHandle> flyout_;
  std::string placement_;
  PanelRect anchor_;
  int width_ = 0, height_ = 0;
  bool visible_ = false;
};

// Whether the detail satellite has something to show.
bool SatelliteWanted(const PanelState& s);

// The synchroniser run after every state change. resize sets the panel window's content size;
// hide_panel hides the panel window (both on the UI loop).
struct WindowSync {
  SatelliteHost* satellite = nullptr;
  FlyoutFactory make_satellite;
  std::function<void(int width, int height)> resize;
  std::function<void()> hide_panel;
  int sized_zoom = 0;  // the window zoom step the panel window was last sized for
};
void SyncWindows(PanelState& s, WindowSync& w);

}  // namespace zuvi::desktopui::quickpanel
