// The history workspace as the shell holds it: the page's layout from the history workspace
// with the regions no other package fills yet left empty, the state the page keeps between
// frames, and what leaving the page tidies.
//
// Thread safety: UI thread only.
#pragma once

#include <memory>
#include <string_view>

#include "app/desktop/internal/desktopui/history/workspace.h"
#include "app/desktop/internal/desktopui/plugins/plugin_images.h"
#include "app/desktop/internal/desktopui/workspace.h"

namespace zuvi::desktopui::mainwindow {

class HistoryPage final : public Workspace {
 public:
  std::string_view Page() const override { return "history"; }
  WorkspaceLayout Build(WorkspaceFrame& frame) override;
  void Leave(ViewState& v) override;
  bool Modal(const ViewState& v) const override;

 private:
  history::WorkspaceSlots slots_;
  history::WorkspaceChrome chrome_;
  bool narrow_search_open_ = false;
  bool was_narrow_ = false;
  bool filter_open_ = false;
  // The sync plugins' icons the detail shows beside an external item's source.
  plugins::PluginPictures sync_icons_;
};

}  // namespace zuvi::desktopui::mainwindow
