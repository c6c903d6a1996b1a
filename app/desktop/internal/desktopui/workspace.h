// A workspace of the main window as the shell sees it. Each workspace lives in its own folder,
// owns its state and drawing, describes where it stands in the window (its Place) and is handed
// to the shell when the main window is put together; the shell never knows more of it than this.
//
//   class NotesWorkspace final : public Workspace { ... };
//   shell.Add(std::make_unique<NotesWorkspace>(...));
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/split.h"
#include "gui/ui.h"

namespace zuvi::desktopui {

struct ViewState;

// What a workspace gives the shell each frame: the split view's properties, the main area drawn
// inside it and what is drawn over the whole window afterwards (empty when nothing).
struct WorkspaceLayout {
  desktopkit::SplitViewProps props;
  std::function<void()> content;
  std::function<void()> overlay;
};

// The host's own toolbar controls (window buttons, the host's menu), which the workspaces whose
// place asks for them (host_toolbars) put in their toolbars. Empty slots: the host installed none.
struct HostToolbars {
  desktopkit::Slot leading;
  desktopkit::Slot trailing;
};

// One frame as the shell hands it to the current workspace.
struct WorkspaceFrame {
  gui::Ui& ui;
  ViewState& v;
  const desktopkit::Kit& kit;
  bool dark = false;
  float scale = 1;  // 1 + zoom step / 10
  float width = 0;  // the window's logical width (its width divided by the scale)
  const HostToolbars& host;
  // What the window's own buttons take at the end of the toolbar row, whether or not the
  // workspace draws host toolbars itself; 0 for a window without them.
  float toolbar_trailing_w = 0;
};

// Where a workspace stands in the window, as it tells the shell.
struct WorkspacePlace {
  // Its item on the activity rail: the label (a catalogue key), the icon, the group (the primary
  // items above, the secondary ones at the rail's foot) and its rank in that group, lowest first.
  std::string_view label, icon;
  bool secondary = false;
  int rail_rank = 0;
  // Its rank among the workspaces whose tone the sidebar toggle may carry in the ultra-narrow
  // layout: the lowest rank that reports a tone wins.
  int tone_rank = 0;
  // The workspace places the host's toolbar controls in its own toolbar.
  bool host_toolbars = false;
  // The window's home page: shown first, in place of a page without a workspace, on the route
  // "main" and when an aside page has nowhere else to go back to.
  bool home = false;
  // An aside page is visited from another one: the shell remembers the page it was entered from,
  // and Escape or a second pick of its rail item goes back there.
  bool aside = false;
};

// What a workspace shows on its rail item: a count badge and/or a status dot.
struct RailMark {
  int badge = 0;  // drawn as a decimal number when above 0
  desktopkit::StatusTone badge_tone = desktopkit::ToneNeutral;
  std::optional<desktopkit::StatusTone> indicator;
  // The shortcut bound to the item's command, as the configuration shows it (empty: none).
  std::string shortcut_hint;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The page this workspace shows, the name the window's routes and switches use for it.
  virtual std::string_view Page() const = 0;
  virtual WorkspacePlace Place() const = 0;
  virtual WorkspaceLayout Build(WorkspaceFrame& frame) = 0;

  // The shell switched to this page from another one; `page` already names it.
  virtual void Enter(ViewState& v) { (void)v; }
  // The shell is leaving this page for another one: tidy what belongs to it.
  virtual void Leave(ViewState& v) { (void)v; }
  // Every registered workspace hears of every switch (also to the page already shown), before
  // the page changes: end what must not outlive it (a task sheet, a rename, a recording).
  virtual void Switching(ViewState& v, std::string_view to) {
    (void)v;
    (void)to;
  }
  // Whether a route from outside names this page, and the target it gives; none: the route is
  // not this page's (PageRoute reads the usual "<page>" and "<page>:<target>" forms).
  virtual std::optional<std::string_view> RouteTarget(std::string_view route) const {
    (void)route;
    return std::nullopt;
  }
  // A route this page took (RouteTarget) with its target; the shell has switched to the page
  // already.
  virtual void Route(ViewState& v, std::string_view target) {
    (void)v;
    (void)target;
  }
  // Whether the page takes Escape in this frame; only then does the shell bind the key (a bound
  // key reaches no menu or popover), and calls Escape when it is pressed. On an aside page the
  // shell binds it itself: Escape goes back to the page it was entered from.
  virtual bool WantsEscape(const ViewState& v) const {
    (void)v;
    return false;
  }
  // Escape (no modifiers, not a repeat) on this page while it wants it and the sidebar is not a
  // visible overlay; width is the logical width. True when the workspace used it.
  virtual bool Escape(ViewState& v, float width) {
    (void)v;
    (void)width;
    return false;
  }
  // The current page takes every key itself (a shortcut is being recorded): the shell binds
  // neither the window's keyboard commands nor Escape.
  virtual bool CapturingKeys(const ViewState& v) const {
    (void)v;
    return false;
  }
  // The window-wide keyboard commands this workspace contributes (the command table, zoom),
  // bound in every frame on every page while no dialog is open and the current page does not
  // capture the keys.
  virtual void BindKeys(gui::Ui& ui, ViewState& v) {
    (void)ui;
    (void)v;
  }
  // A dialog or sheet of this workspace is open: the window's keyboard commands are off.
  virtual bool Modal(const ViewState& v) const {
    (void)v;
    return false;
  }
  virtual RailMark Mark(const ViewState& v) const {
    (void)v;
    return {};
  }
  // The entry this workspace adds to the activity rail above the secondary items (the transfer
  // centre) in this frame, drawn as the rail's column (strip false) or its strip; empty: none.
  virtual std::function<void(bool strip)> RailEntry(gui::Ui& ui, ViewState& v,
                                                    const desktopkit::Kit& kit) {
    (void)ui;
    (void)v;
    (void)kit;
    return {};
  }
  // The tone the sidebar toggle carries in the ultra-narrow layout (where the rail is hidden),
  // when this workspace has something to report; the shell takes the one of the lowest
  // tone_rank of the workspaces' places.
  virtual std::optional<desktopkit::StatusTone> SidebarTone(const ViewState& v) const {
    (void)v;
    return std::nullopt;
  }
};

// The target a route of the usual form gives the page: "<page>" an empty one, "<page>:<target>"
// the target; none when the route names another page.
inline std::optional<std::string_view> PageRoute(std::string_view page, std::string_view route) {
  if (!route.starts_with(page)) return std::nullopt;
  route.remove_prefix(page.size());
  if (route.empty()) return route;
  if (route.front() != ':') return std::nullopt;
  return route.substr(1);
}

// Draws the window's announcement card into a sidebar; true when it shows one.
using SidebarAnnouncementHook =
    std::function<bool(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit)>;

// An overlay the shell draws over every workspace under its element key, by layer (lowest first,
// equal layers in the order added), then the toasts.
struct Overlay {
  std::string key;
  int layer = 0;
  std::function<void(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit)> draw;
  // Open overlays switch the window's keyboard commands off.
  std::function<bool(const ViewState& v)> modal;
};

}  // namespace zuvi::desktopui
