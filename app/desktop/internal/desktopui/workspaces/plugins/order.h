// The execution order page: which enabled plugins run in each stage of the pipeline, in which
// order, and the moves that rewrite plugins.order.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "gui/ui.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

struct PluginStages {
  std::vector<std::string> guard, annotate, enricher, sync;
};
// The enabled built-in and installed plugins of each stage; the reorderable stages in their
// effective order, the sync backends by ID.
PluginStages CollectPluginStages(const ViewState& v, const config::Config& cfg);
// Members missing from the configured order first (in their own order), then the configured ones.
std::vector<std::string> StageEffectiveOrder(const std::vector<std::string>& order,
                                             const std::vector<std::string>& members);
// The configured order after moving row i of the stage by delta; unchanged for a move out of it.
std::vector<std::string> ReorderPluginStage(const std::vector<std::string>& order,
                                            const std::vector<std::string>& stage, int i,
                                            int delta);
std::string PluginOrderDisplayName(const ViewState& v, std::string_view id);

void PluginsOrderView(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PluginsModel& m,
                      const config::Config& cfg);

}  // namespace zuvi::desktopui::plugins
