#include "app/desktop/internal/desktopui/workspaces/plugins/workspace.h"

#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopkit/split.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/sidebar_width.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/builtin_plugins.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/lifecycle.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/marketplace.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_jobs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_section.h"

namespace zuvi::desktopui {
namespace {

using plugins::PluginsEnv;
using plugins::PluginsModel;

// What a plugin's row of the sidebar takes around its name: the paddings, the icon tile, the gaps
// and the status dot. A name may take two lines.
constexpr float kNavRowChrome = 84;

// The sidebar widens where a built-in plugin's translated name needs more than two lines.
float BuiltinNamesSidebarWidth(gui::Ui& ui, const ViewState& v) {
  std::vector<std::string> names;
  for (const plugins::BuiltinPluginEntry& e : plugins::BuiltinPlugins()) {
    names.push_back(Tr(v, e.name));
  }
  std::vector<SidebarText> texts;
  for (const std::string& name : names) {
    texts.push_back({.text = name, .type = "body-2-medium", .chrome = kNavRowChrome, .lines = 2});
  }
  return SidebarWidthFitting(ui, texts);
}

class PluginsWorkspace final : public Workspace {
 public:
  explicit PluginsWorkspace(plugins::PluginsWorkspaceOptions options)
      : env_{plugins::NewPluginsModel(), std::move(options.calls)},
        announcement_(std::move(options.sidebar_announcement)),
        pages_(std::move(options.pages)) {}

  const PluginsEnv& env() const { return env_; }
  const std::shared_ptr<PluginsModel>& model() const { return env_.model; }

  std::string_view Page() const override { return "plugins"; }
  WorkspacePlace Place() const override {
    return {.label = "插件", .icon = "plugins", .rail_rank = 30, .tone_rank = 30};
  }

  WorkspaceLayout Build(WorkspaceFrame& f) override {
    ViewState& v = f.v;
    PluginsModel& m = *env_.model;
    plugins::PageState& page = m.page;
    m.pictures.Bind(f.ui);
    plugins::SettleEnabledSave(v, m);
    plugins::ReloadConfigWhenDue(v, env_);
    if (nav_.Changed()) {
      std::string picked = nav_.Value;
      nav_.clearEvents();
      plugins::ApplyNavigationChange(v, env_, picked);
    }
    plugins::NormalizeSelection(page);
    plugins::EnsureMarketplaceLoaded(v, env_, plugins::LoadReason::kFrame);
    nav_.Value = plugins::NavValue(page);

    WorkspaceLayout out;
    desktopkit::SplitViewProps& p = out.props;
    p.Title = plugins::PluginsTitle(v, page);
    p.ToolbarLabel = Tr(v, "工具栏");
    bool market = page.id.empty() && page.view == "marketplace";
    if (market) p.DetailOpen = &page.market_detail_open;
    p.BackLabel = Tr(v, "返回列表");
    gui::Ui* ui = &f.ui;
    ViewState* vp = &v;
    const desktopkit::Kit* kit = &f.kit;
    p.Sidebar = [this, ui, vp, kit] {
      std::unique_ptr<plugins::PluginsNav> nav =
          plugins::BuildPluginsNav(*ui, *vp, *kit, *env_.model);
      desktopkit::SidebarNavProps props{.Label = Tr(*vp, "插件"), .Sections = nav->sections};
      if (announcement_) {
        props.Announcement = [this, ui, vp, kit]() -> std::pair<gui::El, bool> {
          bool drew = false;
          gui::El el = ui->Box("sidebar-announcement");
          el.Children([&] { drew = announcement_(*ui, *vp, *kit); });
          return {el, drew};
        };
      }
      ui->Column("plugins-nav").Grow(1).MinHeight(gui::Length::Px(0)).Children([&] {
        desktopkit::SidebarNav(*kit, *ui, &nav_, props);
      });
    };
    p.SidebarWidth = BuiltinNamesSidebarWidth(f.ui, v);
    const float lead = f.host.leading ? desktopkit::kHostToolbarDefaultWidth : 0;
    const float trail = f.host.trailing ? desktopkit::kHostToolbarDefaultWidth : 0;
    const float room = desktopkit::ToolbarLayoutWithHost(f.ui, f.scale, 0, lead, trail).AvailWidth;
    p.Toolbar = [this, ui, vp, kit, room] {
      plugins::PluginsToolbarActions(*ui, *vp, *kit, env_, room);
    };
    float width = f.width;
    out.content = [this, ui, vp, kit, width] {
      plugins::BuiltinPluginsContent(*ui, *vp, *kit, env_, pages_, width);
    };
    return out;
  }

  void Enter(ViewState& v) override {
    plugins::EnsureMarketplaceLoaded(v, env_, plugins::LoadReason::kUser);
  }

  void Leave(ViewState& v) override {
    plugins::PageState& page = env_.model->page;
    page.form.reset();
    page.channel_pair.reset();
    v.toasts.Dismiss("plugin-unsaved");
  }

  // Only an open plugin's settings or a marketplace detail take Escape.
  bool WantsEscape(const ViewState& v) const override {
    (void)v;
    const plugins::PageState& page = env_.model->page;
    return !page.id.empty() || page.market_detail_open;
  }
  bool Escape(ViewState& v, float width) override {
    (void)v;
    plugins::PageState& page = env_.model->page;
    if (!page.id.empty()) {
      page.id.clear();
      page.form.reset();
      page.channel_pair.reset();
      page.market_detail_open = false;
      return true;
    }
    bool market = page.view.empty() || page.view == "marketplace";
    if (market && page.market_detail_open && plugins::MarketNarrow(width)) {
      page.market_detail_open = false;
      return true;
    }
    return false;
  }

  bool Modal(const ViewState& v) const override {
    (void)v;
    const plugins::PageState& page = env_.model->page;
    return page.manual_open || page.uninstall_open || page.rollback_open;
  }

  RailMark Mark(const ViewState& v) const override {
    return {.badge = plugins::PluginUpdateCount(v), .badge_tone = desktopkit::ToneInfo};
  }

 private:
  PluginsEnv env_;
  SidebarAnnouncementHook announcement_;
  plugins::HubPages pages_;
  desktopkit::NavState nav_;
};

}  // namespace

std::unique_ptr<Workspace> NewPluginsWorkspace(ViewState& v,
                                               plugins::PluginsWorkspaceOptions options) {
  auto w = std::make_unique<PluginsWorkspace>(std::move(options));
  PluginsEnv env = w->env();
  std::function<void(ViewState&)> previous = v.commands.Get<cmd::SyncPluginToasts>();
  std::weak_ptr<PluginsModel> weak = env.model;
  std::shared_ptr<plugins::PluginCalls> calls = env.calls;
  v.commands.Handle<cmd::SyncPluginToasts>([previous, weak, calls](ViewState& view) {
    if (previous) previous(view);
    if (std::shared_ptr<PluginsModel> m = weak.lock()) {
      plugins::SettleEnabledSave(view, *m);
      plugins::ReloadConfigWhenDue(view, {m, calls});
      plugins::SyncPluginInstallToasts(view, {m, calls});
      plugins::SyncPluginUnsavedToast(view, {m, calls});
    }
  });
  v.commands.Handle<cmd::OpenPluginNeedsRestart>([weak](const ViewState& view) {
    std::shared_ptr<PluginsModel> m = weak.lock();
    return m && plugins::OpenPluginNeedsRestart(view, *m);
  });
  return w;
}

std::shared_ptr<plugins::PluginsModel> PluginsWorkspaceModel(Workspace& w) {
  auto* p = dynamic_cast<PluginsWorkspace*>(&w);
  return p ? p->model() : nullptr;
}

}  // namespace zuvi::desktopui
