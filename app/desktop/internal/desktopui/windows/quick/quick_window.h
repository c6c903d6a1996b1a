// The window one panel session draws into, as the role object sees it. The role's GUI framework
// provides it (OpenSdlQuickWindow); tests provide their own.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "app/desktop/internal/quickpanel/placement.h"

namespace zuvi::desktopui::quickpanel {

inline constexpr int64_t kPanelBaseWidth = 380;
inline constexpr int64_t kPanelBaseHeight = 366;

class QuickWindow {
 public:
  virtual ~QuickWindow() = default;
  // Shows the window and gives it the keyboard focus (both on the UI loop).
  virtual void ShowAndFocus() = 0;
  virtual bool Visible() const = 0;
  virtual bool Focused() const = 0;
  virtual void Invalidate() = 0;
  // Stops drawing the session's state at once and destroys the window on the UI loop.
  virtual void Destroy() = 0;
};

// Opens a session's window over state at position (none: where the framework puts it); closed is
// called when the user or the window manager closed it. Null when no window can be opened.
using QuickWindowOpener = std::function<std::unique_ptr<QuickWindow>(
    PanelState& state, std::optional<::zuvi::quickpanel::Point> position,
    std::function<void()> closed)>;

// The panel's size at a window zoom step: 380 by 366 times 1 + step/10, truncated.
std::pair<int64_t, int64_t> PanelExtent(int window_zoom);

}  // namespace zuvi::desktopui::quickpanel
