// The history workspace as the shell holds it: the page's layout from the history workspace
// with the regions no other package fills yet left empty, the state the page keeps between
// frames, and what leaving the page tidies.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/desktop/internal/desktopui/widgets/previews/cards.h"
#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/search_box.h"
#include "app/desktop/internal/desktopui/workspaces/history/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"

namespace zuvi::desktopui::history {

class HistoryPage final : public Workspace {
 public:
  explicit HistoryPage(SidebarAnnouncementHook announcement = {});
  std::string_view Page() const override { return "history"; }
  // The window's home, first on the rail and last but one for the sidebar toggle's tone.
  WorkspacePlace Place() const override {
    return {.label = "历史",
            .icon = "history",
            .rail_rank = 10,
            .tone_rank = 40,
            .host_toolbars = true,
            .home = true};
  }
  WorkspaceLayout Build(WorkspaceFrame& frame) override;
  void Leave(ViewState& v) override;
  bool Modal(const ViewState& v) const override;
  // The transfer centre, while there is a transfer to show.
  std::function<void(bool strip)> RailEntry(gui::Ui& ui, ViewState& v,
                                            const desktopkit::Kit& kit) override;

 private:
  WorkspaceSlots slots_;
  WorkspaceChrome chrome_;
  bool was_narrow_ = false;
  historyempty::SearchBoxHooks empty_search_;
  // The sync plugins' icons the detail shows beside an external item's source.
  plugins::PluginPictures sync_icons_;
  SidebarAnnouncementHook announcement_;
  previews::PreviewHooks preview_hooks_;  // none: the window's clipboard and link opener
};

}  // namespace zuvi::desktopui::history
