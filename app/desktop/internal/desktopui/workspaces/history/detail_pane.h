// The detail pane of the list layout: a note for a multiple selection or no selection, else the
// selected entry's body on a stage that slides in on a switch and dims while the list reloads,
// with the action dock floating over its bottom edge.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_body.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

struct DetailPaneSlots {
  DetailBodySlots body;
  // The action dock of the shown entry.
  std::function<void(const Entry&)> dock;
};

// The entry the pane shows: the selected one among entries, else the live model's retained
// entry when it is the selected one; none otherwise.
// The band at the foot of the pane and the drawer where the action dock stands, which the body
// leaves free.
inline constexpr float kDockRoom = desktopkit::kActionDockBand;

const Entry* ShownDetailEntry(const ViewState& v, const std::vector<Entry>& entries);

void HistoryDetail(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v,
                   const std::vector<Entry>& entries, const DetailPaneSlots& slots);

// The drawer's body of entry e at position j of list; live: false for the outgoing copy.
void DrawerDetailBody(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e, int j,
                      const std::vector<Entry>& list, bool live, const DetailBodySlots& slots);

}  // namespace zuvi::desktopui::history
