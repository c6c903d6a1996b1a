#include "app/desktop/internal/desktopui/mainwindow/history_page.h"

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::mainwindow {

WorkspaceLayout HistoryPage::Build(WorkspaceFrame& frame) {
  ViewState& v = frame.v;
  chrome_.narrow_search_open = &narrow_search_open_;
  chrome_.was_narrow = &was_narrow_;
  chrome_.filter_open = &filter_open_;
  chrome_.tags_open = &v.history.tags_open;
  chrome_.dialog_open = !v.devices.device_task.empty() || v.confirm.Pending();
  slots_.detail_slots.body.source_icon = [this, &v](const Entry& e) -> plugins::ImagePtr {
    if (e.source_backend_id.empty()) return nullptr;
    return plugins::SyncPluginImage(v, sync_icons_, e.source_backend_id, 16);
  };
  return history::HistoryWorkspace(frame.ui, v, frame.kit, slots_, chrome_);
}

void HistoryPage::Leave(ViewState& v) { v.history.quick_look = false; }

bool HistoryPage::Modal(const ViewState& v) const {
  const HistoryViewState& h = v.history;
  return h.quick_look || h.tag_editor_open || h.action_result.open || h.tags_open;
}

}  // namespace zuvi::desktopui::mainwindow
