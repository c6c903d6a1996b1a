// A workspace of the main window (history, devices, plugins, audit, settings) as the shell sees
// it. Each workspace lives in its own folder, owns its state and drawing, and is handed to the
// shell when the main window is put together; the shell never knows more of it than this.
//
//   class DevicesWorkspace final : public Workspace { ... };
//   shell.Add(std::make_unique<DevicesWorkspace>(...));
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

// The host's own toolbar controls (window buttons, the host's menu), which the history and devices
// workspaces place in their toolbars. Empty slots: the host installed none.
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

  // The page this workspace shows: "history", "devices", "plugins", "audit" or "settings".
  virtual std::string_view Page() const = 0;
  virtual WorkspaceLayout Build(WorkspaceFrame& frame) = 0;

  // The shell switched to this page from another one; `page` already names it ("devices" may
  // open its pending queue here).
  virtual void Enter(ViewState& v) { (void)v; }
  // The shell is leaving this page for another one: tidy what belongs to it.
  virtual void Leave(ViewState& v) { (void)v; }
  // Every registered workspace hears of every switch (also to the page already shown), before
  // the page changes: end what must not outlive it (a task sheet, a rename, a recording).
  virtual void Switching(ViewState& v, std::string_view to) {
    (void)v;
    (void)to;
  }
  // A route from outside names this page: "devices:<id>" gives the ID, a plain "devices" an
  // empty one. The shell has switched to the page already.
  virtual void Route(ViewState& v, std::string_view target) {
    (void)v;
    (void)target;
  }
  // Whether the page takes Escape in this frame; only then does the shell bind the key (a bound
  // key reaches no menu or popover), and calls Escape when it is pressed. On "settings" the
  // shell binds it itself: Escape leaves the settings.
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
  // when this workspace has something to report; the shell takes the first of "devices"
  // (waiting devices, then transfers), "settings", "plugins", "history", "audit".
  virtual std::optional<desktopkit::StatusTone> SidebarTone(const ViewState& v) const {
    (void)v;
    return std::nullopt;
  }
};

// An overlay the shell draws over every workspace under its element key, in a fixed order:
// "devices", "tags", "action-result", "confirm", "about", "lightweight-close",
// "announcement-detail", "wayland-shortcuts", then the toasts.
// Draws the window's announcement card into a sidebar; true when it shows one.
using SidebarAnnouncementHook =
    std::function<bool(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit)>;

struct Overlay {
  std::string key;
  std::function<void(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit)> draw;
  // Open overlays switch the window's keyboard commands off.
  std::function<bool(const ViewState& v)> modal;
};

}  // namespace zuvi::desktopui
