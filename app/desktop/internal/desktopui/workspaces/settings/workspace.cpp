#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/backup.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cli.h"
#include "app/desktop/internal/desktopui/workspaces/settings/pages.h"
#include "app/desktop/internal/desktopui/workspaces/settings/relay.h"
#include "app/desktop/internal/desktopui/workspaces/settings/sections.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_player.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/storage.h"

namespace zuvi::desktopui::settings {
namespace {

class SettingsWorkspace final : public Workspace {
 public:
  explicit SettingsWorkspace(SettingsHooks hooks) : hooks_(std::move(hooks)) {
    InstallStorageGroups(hooks_);
  }

  std::string_view Page() const override { return "settings"; }
  // At the rail's foot, visited aside from the page it was opened on.
  WorkspacePlace Place() const override {
    return {.label = "设置",
            .icon = "gear",
            .secondary = true,
            .rail_rank = 10,
            .tone_rank = 20,
            .aside = true};
  }

  // Every switch to the settings, also while they are shown, lands on a section of theirs.
  void Switching(ViewState& v, std::string_view to) override {
    if (to == Page()) NormalizeSelection(v);
  }
  void Enter(ViewState& v) override { NormalizeSelection(v); }
  // "settings" opens the quick panel's section (the panel's own way in), and
  // "settings:notifications" the notifications.
  std::optional<std::string_view> RouteTarget(std::string_view route) const override {
    if (route == Page()) return std::string_view();
    std::optional<std::string_view> target = PageRoute(Page(), route);
    if (target == "notifications") return target;
    return std::nullopt;
  }
  void Route(ViewState& v, std::string_view target) override {
    Pages(v).sections.Value = target.empty() ? "quickPanel" : std::string(target);
  }
  void Leave(ViewState& v) override { LeavePages(v); }

  WorkspaceLayout Build(WorkspaceFrame& frame) override {
    ViewState& v = frame.v;
    NormalizeSelection(v);
    if (hooks_.cloud.ensure_session) hooks_.cloud.ensure_session(v);
    // Shared with the slots below, which the shell calls later in the frame.
    auto sidebar = std::make_shared<Sidebar>(SettingsSidebarSections(v, hooks_));
    WorkspaceLayout layout;
    layout.props.Title = sidebar->title;
    layout.props.SidebarToggleLabel = Tr(v, "切换设置侧栏");
    layout.props.SidebarHidden = &v.sidebar_hidden;
    gui::Ui& ui = frame.ui;
    const desktopkit::Kit& kit = frame.kit;
    bool dark = frame.dark;
    layout.props.Sidebar = [this, &ui, &v, &kit, sidebar] { DrawSidebar(ui, v, kit, *sidebar); };
    layout.content = [this, &ui, &v, &kit, dark, sidebar] {
      std::string title = sidebar->title;
      desktopkit::Pane(kit, ui, desktopkit::PaneFull, title, nullptr, [&] {
        ui.Column(gui::Key::Item(Pages(v).sections.Value))
            .Grow(1)
            .MinHeight(gui::Length::Px(0))
            .Children([&] {
              desktopkit::SettingsContent(
                  kit, ui, title, [&] { LiveSettingsContent(ui, v, kit, dark, hooks_, states_); });
            });
      });
    };
    return layout;
  }

  bool Modal(const ViewState& v) const override {
    auto open = [&](const PageHook& h) { return h.modal && h.modal(v); };
    for (const auto& [id, hook] : hooks_.pages) {
      if (open(hook)) return true;
    }
    return open(hooks_.storage_budget) || open(hooks_.storage_data) ||
           open(hooks_.shortcut_permission);
  }

  bool CapturingKeys(const ViewState& v) const override {
    for (const auto& [id, hook] : hooks_.pages) {
      if (id == Pages(v).sections.Value && hook.capturing_keys && hook.capturing_keys(v))
        return true;
    }
    return false;
  }

  RailMark Mark(const ViewState& v) const override {
    RailMark mark;
    if (SettingsSidebarSections(v, hooks_).HasWarning()) mark.indicator = desktopkit::ToneWarning;
    return mark;
  }

 private:
  void DrawSidebar(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const Sidebar& sidebar) {
    desktopkit::SidebarNavProps props{.Label = Tr(v, "设置"), .Sections = sidebar.sections};
    if (hooks_.announcement) {
      props.Announcement = [&]() -> std::pair<gui::El, bool> {
        ui.NextKey("sidebar-announcement");
        return hooks_.announcement(ui, v, kit);
      };
    }
    desktopkit::SidebarNav(kit, ui, &Pages(v).sections, props).Grow(1);
    if (Pages(v).sections.Changed()) {
      SelectionChanged(v);
      // The title and page were built before the pick: show the picked page's at once.
      ui.RequestFrame();
    }
  }

  void SelectionChanged(ViewState& v) {
    LeavePages(v);
    if (v.compact) v.sidebar_hidden = true;
  }

  void LeavePages(ViewState& v) {
    auto leave = [&](const PageHook& h) {
      if (h.on_leave) h.on_leave(v);
    };
    for (const auto& [id, hook] : hooks_.pages) leave(hook);
    leave(hooks_.storage_budget);
    leave(hooks_.storage_data);
    leave(hooks_.shortcut_permission);
  }

  SettingsHooks hooks_;
  // Page states that live as long as the window.
  PageStates states_{std::make_shared<CliState>(), std::make_shared<BackupState>(),
                     std::make_shared<StackModePreviewPair>()};
};

}  // namespace

std::unique_ptr<desktopui::Workspace> NewSettingsWorkspace(SettingsHooks hooks) {
  return std::make_unique<SettingsWorkspace>(std::move(hooks));
}

void InstallSettingsCommands(ViewState& v) {
  v.commands.Handle<cmd::ConfigProjected>(FollowConfiguredRelayURL);
  v.commands.Handle<cmd::OwnNameRead>(FollowOwnName);
  v.commands.Handle<cmd::ShowSettingsSection>(
      [](ViewState& view, std::string_view section) { Pages(view).sections.Value = section; });
  v.commands.Handle<cmd::SettingsSection>(
      [](const ViewState& view) { return Pages(view).sections.Value; });
}

}  // namespace zuvi::desktopui::settings
