#include "app/desktop/internal/desktopui/mainwindow/history_page.h"

#include "app/desktop/internal/desktopui/historyempty/pages.h"
#include "app/desktop/internal/desktopui/historyempty/relaxations.h"
#include "app/desktop/internal/desktopui/live_search.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::mainwindow {

WorkspaceLayout HistoryPage::Build(WorkspaceFrame& frame) {
  ViewState& v = frame.v;
  chrome_.narrow_search_open = &narrow_search_open_;
  chrome_.was_narrow = &was_narrow_;
  chrome_.filter_open = &filter_open_;
  chrome_.tags_open = &v.history.tags_open;
  chrome_.dialog_open = !v.devices.device_task.empty() || v.confirm.Pending();
  empty_search_.close_filter = [this](ViewState&) { filter_open_ = false; };
  // Until the search bar sends its count requests, the empty page asks for its own counts.
  if (!slots_.search && historyempty::WantsRelaxationCounts(v)) {
    RequestCounts(v, historyempty::SearchRelaxationQueries(v));
  }
  slots_.empty_state = [&ui = frame.ui, &v, &kit = frame.kit, this] {
    historyempty::HistoryEmptyState(ui, v, kit, empty_search_);
  };
  return history::HistoryWorkspace(frame.ui, v, frame.kit, slots_, chrome_);
}

void HistoryPage::Leave(ViewState& v) { v.history.quick_look = false; }

bool HistoryPage::Modal(const ViewState& v) const {
  const HistoryViewState& h = v.history;
  return h.quick_look || h.tag_editor_open || h.action_result.open || h.tags_open;
}

}  // namespace zuvi::desktopui::mainwindow
