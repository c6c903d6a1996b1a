#include "app/desktop/internal/desktopui/shell/shell.h"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <utility>

#include "app/desktop/internal/desktopkit/split.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "gui/frame_scheduler.h"

namespace zuvi::desktopui::shell {

// The live model's redraw handle: the host's wake when it has one, else the scheduler of the
// latest frame.
class Shell::FrameWaker final : public Waker {
 public:
  explicit FrameWaker(std::function<void()> wake) : wake_(std::move(wake)) {}
  void Bind(gui::FrameScheduler* scheduler) {
    std::lock_guard<std::mutex> lock(mu_);
    scheduler_ = scheduler;
  }
  void Wake() override {
    if (wake_) {
      wake_();
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (scheduler_) scheduler_->Wake();
  }

 private:
  const std::function<void()> wake_;
  std::mutex mu_;
  gui::FrameScheduler* scheduler_ = nullptr;
};

void FollowWidth(ViewState& v, float width) {
  v.ultra_narrow = width < kUltraNarrowWidth;
  bool compact = width < kCompactWidth;
  if (compact != v.compact) {
    v.compact = compact;
    v.sidebar_hidden = compact;
  }
}

// The width the toolbar keeps free for the host's own buttons at its end (the split view's own
// default when the host names none).
float ToolbarTrailingWidth(const ShellHost& h) {
  if (!h.toolbar_trailing) return 0;
  return h.host_trailing_w > 0 ? h.host_trailing_w : desktopkit::kHostToolbarDefaultWidth;
}

void CompleteProps(desktopkit::SplitViewProps& p, ViewState& v, const ShellFrame& f) {
  p.ContentScale = f.scale;
  if (f.corner_radius > 0) p.WorkspaceCornerRadius = f.corner_radius / f.scale;
  p.ToolbarLeadingControls = f.leading;
  p.ToolbarTrailing = f.trailing;
  p.HostLeadingWidth = f.host_leading_w;
  p.HostTrailingWidth = f.host_trailing_w;
  p.ActivityRail = f.rail;
  p.ActivityRailHidden = v.ultra_narrow;
  p.SidebarHidden = &v.sidebar_hidden;
  p.SidebarOverlay = v.compact;
  if (p.SidebarToggleLabel.empty()) p.SidebarToggleLabel = Tr(v, "切换侧栏");
  p.SidebarBadge = f.badge;
  p.SidebarHeader = v.ultra_narrow ? f.strip : nullptr;
}

bool DarkTheme(std::string_view theme, bool system_dark) {
  return theme == "dark" || (theme == "system" && system_dark);
}

Shell::Shell(Desktop& desktop, ShellHost host)
    : desktop_(desktop),
      v_(desktop.view()),
      host_(std::move(host)),
      waker_(std::make_shared<FrameWaker>(host_.wake)) {
  v_.commands.Handle<cmd::SwitchWorkspace>(
      [this](ViewState&, std::string_view page) { SwitchWorkspace(page); });
  v_.commands.Handle<cmd::ReturnFromSettings>([this](ViewState&) { ReturnFromAside(); });
  // The model may wake the window before the shell's first frame: a first page of items that
  // arrives while the window still shows something else (the preparing screen) is drawn at once.
  desktop_.BindWake(waker_);
}

Shell::~Shell() {
  v_.commands.Handle<cmd::SwitchWorkspace>(nullptr);
  v_.commands.Handle<cmd::ReturnFromSettings>(nullptr);
}

void Shell::Add(std::unique_ptr<Workspace> workspace) {
  if (!workspace) return;
  for (std::unique_ptr<Workspace>& w : workspaces_) {
    if (w->Page() == workspace->Page()) {
      w = std::move(workspace);
      return;
    }
  }
  workspaces_.push_back(std::move(workspace));
}

void Shell::AddOverlay(Overlay overlay) {
  // Stable: equal layers keep the order they were added in.
  auto at = std::upper_bound(overlays_.begin(), overlays_.end(), overlay.layer,
                             [](int layer, const Overlay& o) { return layer < o.layer; });
  overlays_.insert(at, std::move(overlay));
}

std::vector<std::string> Shell::OverlayOrder() const {
  std::vector<std::string> keys;
  for (const Overlay& o : overlays_) keys.push_back(o.key);
  return keys;
}

Workspace* Shell::Find(std::string_view page) const {
  for (const std::unique_ptr<Workspace>& w : workspaces_) {
    if (w->Page() == page) return w.get();
  }
  return nullptr;
}

std::string_view Shell::HomePage() const {
  for (const std::unique_ptr<Workspace>& w : workspaces_) {
    if (w->Place().home) return w->Page();
  }
  return {};
}

std::string Shell::CurrentPage() const {
  return v_.page.empty() ? std::string(HomePage()) : v_.page;
}

std::vector<const Workspace*> Shell::Ordered(
    const std::function<std::pair<int, int>(const WorkspacePlace&)>& key) const {
  std::vector<std::tuple<int, int, size_t>> keys;
  for (size_t i = 0; i < workspaces_.size(); ++i) {
    auto [first, second] = key(workspaces_[i]->Place());
    keys.emplace_back(first, second, i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<const Workspace*> out;
  for (const auto& k : keys) out.push_back(workspaces_[std::get<2>(k)].get());
  return out;
}

bool Shell::Aside(std::string_view page) const {
  Workspace* w = Find(page);
  return w && w->Place().aside;
}

bool Shell::Modal() const {
  for (const std::unique_ptr<Workspace>& w : workspaces_) {
    if (w->Modal(v_)) return true;
  }
  for (const Overlay& o : overlays_) {
    if (o.modal && o.modal(v_)) return true;
  }
  return false;
}

void Shell::View(gui::Ui& ui) {
  waker_->Bind(&ui.scheduler());
  desktop_.BindWake(waker_);
  desktop_.Poll();

  if (v_.pending_count_changed) {
    int pending = static_cast<int>(LiveRoster(v_).pending.size());
    if (pending != v_.last_pending_count) {
      v_.last_pending_count = pending;
      v_.pending_count_changed(pending);
    }
  }

  bool dark = DarkTheme(v_.theme, host_.system_dark && host_.system_dark());
  desktopkit::Kit kit{.Dark = dark};
  float scale = Scale(v_);
  // The scaled root applies the kit's theme for the frame before it builds anything.
  gui::El root = kit.ScaledUiRoot(
      ui, [&] { RootContent(ui, kit, scale); }, scale);
  if (host_.decorate_root) host_.decorate_root(ui, root, scale, dark);
  desktop_.AfterFrame();
}

void Shell::RootContent(gui::Ui& ui, const desktopkit::Kit& kit, float scale) {
  // A page without a workspace (or none at all) shows the home page from this frame on; with no
  // home registered the page stays, drawn as the bare frame.
  if (std::string_view home = HomePage(); !home.empty() && !Registered(v_.page)) {
    v_.page = std::string(home);
  }
  float width = ui.WindowSize().w / scale;
  FollowWidth(v_, width);
  // A page recording a shortcut takes every chord, the quit key too.
  Workspace* current = Find(CurrentPage());
  const bool recording = current && current->CapturingKeys(v_);
  if (!recording && ui.Shortcut({.key = gui::KeyCode::kQ, .mods = gui::kModCtrl}) && host_.quit) {
    host_.quit();
  }
  const bool modal = Modal();
  if (!modal) BindWindowKeys(ui, width);
  v_.page_shows_connection = false;
  SyncStateToasts(v_);
  // The toasts stand where they cover nothing the user acts on: at the page's foot, in its flow,
  // or beside an open dialog (toasts.h).
  const gui::Size window{ui.WindowSize().w / scale, ui.WindowSize().h / scale};
  toasts_ = PlaceToasts(ui.LastTree(), window, scale, modal,
                        ToastStackSize(ui.LastTree(), scale, v_.toasts.items().size(), window.w));
  if (toasts_.kind == ToastPlace::Kind::kInPage) toasts_.max_shown = InPageToastRoom(window.h);
  RenderWorkspaceShell(ui, kit, scale, width);
  ServiceAwayStatus(ui, v_, kit);
  DrawOverlays(ui, kit);
}

void Shell::BindWindowKeys(gui::Ui& ui, float width) {
  Workspace* current = Find(CurrentPage());
  if (current && current->CapturingKeys(v_)) return;
  if (window_keys_) window_keys_(ui);
  for (const std::unique_ptr<Workspace>& w : workspaces_) w->BindKeys(ui, v_);
  // While the sidebar floats over the content, Escape belongs to it.
  if (v_.compact && !v_.sidebar_hidden) return;
  gui::KeyChord escape{.key = gui::KeyCode::kEscape};
  if (current && current->Place().aside) {
    if (ui.Shortcut(escape)) ReturnFromAside();
  } else if (current && current->WantsEscape(v_)) {
    if (ui.Shortcut(escape)) current->Escape(v_, width);
  }
}

void Shell::RenderWorkspaceShell(gui::Ui& ui, const desktopkit::Kit& kit, float scale,
                                 float width) {
  Workspace* workspace = Find(v_.page);

  desktopkit::Slot leading, trailing;
  if (host_.toolbar_leading) leading = [&ui, f = &host_.toolbar_leading] { (*f)(ui); };
  if (host_.toolbar_trailing) trailing = [&ui, f = &host_.toolbar_trailing] { (*f)(ui); };
  HostToolbars host;
  if (workspace && workspace->Place().host_toolbars) host = HostToolbars{leading, trailing};
  WorkspaceFrame frame{.ui = ui,
                       .v = v_,
                       .kit = kit,
                       .dark = kit.Dark,
                       .scale = scale,
                       .width = width,
                       .host = host,
                       .toolbar_trailing_w = ToolbarTrailingWidth(host_)};
  WorkspaceLayout layout = workspace ? workspace->Build(frame) : WorkspaceLayout{};
  if (!layout.content) layout.content = [] {};
  // The history's notices head the page's panes, so that the page lays out below them.
  layout.content = [&ui, &kit, this, panes = std::move(layout.content)] {
    ui.Column("shell-page")
        .Grow(1)
        .MinWidth(0)
        .MinHeight(0)
        .AlignItems(gui::Align::kStretch)
        .Children([&] {
          HistoryNoticeCards(ui, v_, kit);
          ui.Row("shell-panes")
              .Grow(1)
              .MinWidth(0)
              .MinHeight(0)
              .AlignItems(gui::Align::kStretch)
              .Children(panes);
          if (toasts_.kind == ToastPlace::Kind::kInPage) DrawToasts(v_, ui, kit.Dark, toasts_);
        });
  };

  std::optional<desktopkit::StatusTone> badge = WorkspaceSidebarBadge();
  CompleteProps(layout.props, v_,
                ShellFrame{
                    .scale = scale,
                    .corner_radius = host_.window_corner_radius ? host_.window_corner_radius() : 0,
                    .leading = leading,
                    .trailing = trailing,
                    .host_leading_w = host_.host_leading_w,
                    .host_trailing_w = host_.host_trailing_w,
                    // The rail draws under its own keys ("activity-rail", "activity-rail-strip").
                    .rail = [this, &ui, &kit] { RenderActivityRail(ui, kit, false); },
                    .strip = [this, &ui, &kit] { RenderActivityRail(ui, kit, true); },
                    .badge = badge ? &*badge : nullptr,
                });
  desktopkit::SplitView(kit, ui, layout.props, layout.content);
  if (layout.overlay) layout.overlay();
}

void Shell::DrawOverlays(gui::Ui& ui, const desktopkit::Kit& kit) {
  for (const Overlay& o : overlays_) {
    if (!o.draw) continue;
    // A box of no size keeps each overlay's elements under its own key.
    ui.Box(std::string_view(o.key))
        .Width(gui::Length::Px(0))
        .Height(gui::Length::Px(0))
        .Shrink(0)
        .Children([&] { o.draw(ui, v_, kit); });
  }
  if (toasts_.kind != ToastPlace::Kind::kInPage) DrawToasts(v_, ui, kit.Dark, toasts_);
}

// ---- switching ----

void Shell::SwitchWorkspace(std::string_view name) {
  Workspace* target = Find(name);
  if (!target) return;
  std::string current = CurrentPage();
  // Going back from an aside page never lands on another one.
  if (target->Place().aside && !v_.page.empty() && !Aside(v_.page)) v_.prev_workspace = v_.page;
  for (const std::unique_ptr<Workspace>& w : workspaces_) w->Switching(v_, name);
  bool change = name != current;
  if (change) {
    if (Workspace* leaving = Find(current)) leaving->Leave(v_);
  }
  v_.page = std::string(name);
  if (change) target->Enter(v_);
}

void Shell::ReturnFromAside() {
  std::string back = v_.prev_workspace;
  if (!Registered(back) || Aside(back)) back = std::string(HomePage());
  SwitchWorkspace(back);
  if (v_.compact) v_.sidebar_hidden = true;
}

void Shell::Open(std::string_view route) {
  if (route == "main") {
    SwitchWorkspace(HomePage());
    return;
  }
  for (const std::unique_ptr<Workspace>& w : workspaces_) {
    std::optional<std::string_view> target = w->RouteTarget(route);
    if (!target) continue;
    SwitchWorkspace(w->Page());
    w->Route(v_, *target);
    return;
  }
}

std::optional<desktopkit::StatusTone> Shell::WorkspaceSidebarBadge() const {
  if (!v_.ultra_narrow) return std::nullopt;
  for (const Workspace* w :
       Ordered([](const WorkspacePlace& p) { return std::pair(p.tone_rank, 0); })) {
    if (std::optional<desktopkit::StatusTone> tone = w->SidebarTone(v_)) return tone;
  }
  return std::nullopt;
}

}  // namespace zuvi::desktopui::shell
