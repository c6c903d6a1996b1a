#include "app/desktop/internal/desktopui/windows/quick/satellite_host.h"

#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/quick_window.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"

namespace zuvi::desktopui::quickpanel {

SatelliteHost::~SatelliteHost() { Destroy(); }

void SatelliteHost::Destroy() {
  if (flyout_) flyout_->Destroy();
  flyout_.reset();
  visible_ = false;
}

void SatelliteHost::Sync(std::string_view placement, PanelRect anchor, int width, int height,
                         bool stable, const FlyoutFactory& make) {
  if (flyout_ && placement_ != placement) {
    flyout_->Destroy();
    flyout_.reset();
    visible_ = false;
  }
  if (flyout_) {
    const bool moved = anchor != anchor_;
    const bool resized = width != width_ || height != height_;
    // Where a shown child cannot be moved reliably, it is hidden and shown again in place.
    if (visible_ && moved && resized && stable) {
      flyout_->Hide();
      visible_ = false;
    }
    if (moved) {
      anchor_ = anchor;
      flyout_->SetAnchor(anchor);
    }
    if (resized) {
      width_ = width;
      height_ = height;
      flyout_->SetSize(width, height);
    }
  } else {
    placement_ = std::string(placement);
    anchor_ = anchor;
    width_ = width;
    height_ = height;
    if (make)
      flyout_ = make({.placement = placement_, .anchor = anchor, .width = width, .height = height});
    if (!flyout_) return;
  }
  flyout_->Invalidate();
  if (!visible_) {
    visible_ = true;
    flyout_->ShowInactive();
  }
}

void SatelliteHost::Hide() {
  if (!visible_) return;
  visible_ = false;
  if (flyout_) flyout_->Hide();
}

bool SatelliteWanted(const PanelState& s) {
  return !s.menu.empty() || InMultiSelect(s) || PreviewEntry(s) != nullptr;
}

void SyncWindows(PanelState& s, WindowSync& w) {
  if (!s.visible) {
    if (w.satellite) w.satellite->Hide();
    if (w.hide_panel) w.hide_panel();
    return;
  }
  if (s.window_zoom != w.sized_zoom) {
    w.sized_zoom = s.window_zoom;
    auto [width, height] = PanelExtent(s.window_zoom);
    if (w.resize) w.resize(static_cast<int>(width), static_cast<int>(height));
  }
  if (w.satellite == nullptr) return;
  if (!SatelliteWanted(s)) {
    s.satellite_width = s.satellite_height = 0;
    s.satellite_anchor = {};
    w.satellite->Hide();
    return;
  }
  auto [width, height] = SatelliteSize(s);
  s.satellite_width = width;
  s.satellite_height = height;
  auto [pw, ph] = PanelExtent(s.window_zoom);
  s.satellite_anchor = SatelliteAnchorBounds(s, static_cast<int>(pw), static_cast<int>(ph));
  const bool whole_panel =
      s.stable_satellite || (s.menu.empty() && (s.multi_mode || !s.multi_ids.empty()));
  w.satellite->Sync(whole_panel ? kPlaceRightStart : kPlaceRight, s.satellite_anchor, width, height,
                    s.stable_satellite, w.make_satellite);
}

}  // namespace zuvi::desktopui::quickpanel
