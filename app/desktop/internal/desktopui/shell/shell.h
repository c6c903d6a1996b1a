// The main window's frame: each frame it lets the live model catch up, picks the theme, the zoom
// and the layout mode from the window's width, binds the window's keys, and draws the current
// workspace inside the split view with the activity rail along its leading edge, then the
// window's overlays by layer and the toasts. It also owns switching between the workspaces that
// were registered; a page that has no workspace is absent from the rail and cannot be switched
// to. What the rail shows, which page is home and which pages are visited aside comes from the
// workspaces' places; the shell names none of them.
//
//   shell::Shell shell(desktop, std::move(host));
//   shell.Add(std::make_unique<NotesWorkspace>());
//   shell.AddOverlay({"confirm", 3, draw, modal});
//   window.SetView([&](gui::Ui& ui) { shell.View(ui); });
//
// Thread safety: UI thread only; host.wake may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/activity_rail.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/split.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/workspace.h"
#include "gui/ui.h"

namespace zuvi::desktopui::shell {

// What the host window lends the frame. Empty functions: the host has no such facility.
struct ShellHost {
  // Asks the window for a frame; any thread. Empty: the scheduler of the latest frame is woken,
  // so the window must then outlive the shell.
  std::function<void()> wake;
  std::function<void()> quit;         // Ctrl+Q
  std::function<bool()> system_dark;  // the platform reports a dark appearance
  // The host's own toolbar controls (window buttons of a custom frame), and the widths the
  // toolbar keeps free for them.
  std::function<void(gui::Ui&)> toolbar_leading;
  std::function<void(gui::Ui&)> toolbar_trailing;
  float host_leading_w = 0, host_trailing_w = 0;
  // Adds the host's window chrome to the frame's root.
  std::function<void(gui::Ui&, gui::El& root, float scale, bool dark)> decorate_root;
  // The window's corner radius (0 or less: the workspace keeps its own).
  std::function<float()> window_corner_radius;
};

inline constexpr float kUltraNarrowWidth = 540;
inline constexpr float kCompactWidth = 900;
inline constexpr float kNarrowWidth = 760;

// Updates ultra_narrow and compact from the logical width; sidebar_hidden follows compact only in
// the frame in which compact changes, so the user's toggle stays in between.
void FollowWidth(ViewState& v, float width);

// The zoom of the content.
inline float Scale(const ViewState& v) { return ContentScale(v); }

// Whether the frame draws dark: "dark", or "system" while the platform is dark.
bool DarkTheme(std::string_view theme, bool system_dark);

// What the shell puts into every workspace's split-view properties.
struct ShellFrame {
  float scale = 1;
  float corner_radius = 0;             // the host window's; 0 or less: the workspace keeps its own
  desktopkit::Slot leading, trailing;  // the host's toolbar controls; empty: none
  float host_leading_w = 0, host_trailing_w = 0;
  desktopkit::Slot rail, strip;  // the activity rail as a column and as the strip
  const desktopkit::StatusTone* badge = nullptr;
};
// Completes what the workspace's builder returned: the scale, the host's chrome (replacing the
// builder's toolbar controls), the rail and the sidebar's modes; the strip heads the sidebar
// only in the ultra-narrow layout.
void CompleteProps(desktopkit::SplitViewProps& p, ViewState& v, const ShellFrame& f);

// What the window says while it cannot reach the service it was connected to.
inline constexpr std::string_view kConnectingText = "正在连接本地服务…";
// Draws that over the page, below the toolbar, unless the page says so itself this frame.
void ServiceAwayStatus(gui::Ui& ui, const ViewState& v, const desktopkit::Kit& kit);
inline constexpr std::string_view kHistoryDamagedText = "历史数据库已损坏：新的复制不会被保存";
inline constexpr std::string_view kHistoryRecoverText =
    "退出后用 sqlite3 把仍可读取的内容存入新的 zuvi.db（见 README：“A damaged history database”）";
inline constexpr std::string_view kHistoryUnreadableText = "%d 项历史记录无法读取。";
inline constexpr std::string_view kHistoryDiskFullText = "磁盘空间不足：新的复制不会被保存";
inline constexpr std::string_view kHistoryDiskFullDetailText =
    "释放磁盘空间后，新的复制会再次被保存。";
inline constexpr std::string_view kHistoryPageErrorText = "无法读取更多历史记录";
inline constexpr std::string_view kHistoryPageRetryText = "列表到此为止；稍后会自动重试。";
// A page that timed out or came too slowly, from a sound history: said as slow, and read again.
inline constexpr std::string_view kHistoryPageSlowText = "更多历史记录读取较慢";
inline constexpr std::string_view kHistoryPageSlowDetailText = "服务响应较慢，正在重试。";

// A card of the window's word about the history: its key, the two lines it shows and the
// service's own account as its description.
struct HistoryNotice {
  std::string key, title, detail, description;
  bool error = true;  // else a delay, marked in a quieter tone
};
// What the window says of the history now, in order: its database is damaged (with how many items
// could not be read), new copies are lost for lack of space, a page of the list could not be read
// (only while the service says the history is damaged) or is slow to come and is read again.
// Nothing while the service is away.
std::vector<HistoryNotice> HistoryNotices(const ViewState& v);
// Draws those notices as cards above the page, in its flow: they push the page down and never
// cover a row.
void HistoryNoticeCards(gui::Ui& ui, const ViewState& v, const desktopkit::Kit& kit);

struct RailItems {
  std::vector<desktopkit::ActivityRailItem> primary, secondary;
};

class Shell {
 public:
  // desktop must outlive the shell. The shell lends its switching to the workspaces through the
  // view's seams while it lives.
  Shell(Desktop& desktop, ShellHost host);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // A second workspace of a page replaces the first.
  void Add(std::unique_ptr<Workspace> workspace);
  // The window's own keyboard commands, bound each frame before the workspaces' keys, except
  // while something is modal or the current workspace records a shortcut.
  void SetWindowKeys(std::function<void(gui::Ui&)> bind) { window_keys_ = std::move(bind); }
  // Overlays draw by layer whatever order they were added in; equal layers in the order added.
  void AddOverlay(Overlay overlay);

  // One frame of the window.
  void View(gui::Ui& ui);

  // Switches to the workspace of the page; an unregistered page does nothing.
  void SwitchWorkspace(std::string_view name);
  // Leaves an aside page for the page it was entered from (home when none is registered).
  void ReturnFromAside();
  // A route from outside: "main" opens the home page, a route a workspace takes
  // (RouteTarget) its page; anything else does nothing.
  void Open(std::string_view route);

  // The rail's items for the registered workspaces, in rail order.
  RailItems ActivityRailItems() const;
  // The tone on the sidebar toggle: only in the ultra-narrow layout, where the rail is hidden.
  std::optional<desktopkit::StatusTone> WorkspaceSidebarBadge() const;
  // A dialog or sheet is open somewhere: the window's keyboard commands are off.
  bool Modal() const;

  bool Registered(std::string_view page) const { return Find(page) != nullptr; }
  Workspace* Find(std::string_view page) const;
  // The page of the first registered home workspace; empty when there is none.
  std::string_view HomePage() const;
  // The registered overlay keys in drawing order.
  std::vector<std::string> OverlayOrder() const;

 private:
  class FrameWaker;

  void RootContent(gui::Ui& ui, const desktopkit::Kit& kit, float scale);
  void BindWindowKeys(gui::Ui& ui, float width);
  void RenderWorkspaceShell(gui::Ui& ui, const desktopkit::Kit& kit, float scale, float width);
  void RenderActivityRail(gui::Ui& ui, const desktopkit::Kit& kit, bool strip);
  void Pick(const std::string& id, bool strip);
  void DrawOverlays(gui::Ui& ui, const desktopkit::Kit& kit);
  std::string CurrentPage() const;
  bool Aside(std::string_view page) const;
  // The registered workspaces in the order of a key of their places; equal keys keep the order
  // they were added in.
  std::vector<const Workspace*> Ordered(
      const std::function<std::pair<int, int>(const WorkspacePlace&)>& key) const;

  Desktop& desktop_;
  ViewState& v_;
  ShellHost host_;
  std::shared_ptr<FrameWaker> waker_;
  std::vector<std::unique_ptr<Workspace>> workspaces_;
  std::vector<Overlay> overlays_;
  ToastPlace toasts_;  // where this frame's toasts stand
  std::function<void(gui::Ui&)> window_keys_;
};

}  // namespace zuvi::desktopui::shell
