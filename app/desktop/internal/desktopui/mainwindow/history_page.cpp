#include "app/desktop/internal/desktopui/mainwindow/history_page.h"

#include "app/desktop/internal/desktopui/search/field.h"
#include "app/desktop/internal/desktopui/itemmenu/item_menu.h"
#include "app/desktop/internal/desktopui/sending/send.h"
#include "app/desktop/internal/desktopui/transfers/centre.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::mainwindow {

HistoryPage::HistoryPage() {
  // The send submenu's rows come from the dock's device list once it is wired in.
  slots_.list.item_menu = [](const ViewState& v, const std::vector<std::string>& ids) {
    return itemmenu::HistoryItemMenu(v, ids);
  };
}

WorkspaceLayout HistoryPage::Build(WorkspaceFrame& frame) {
  ViewState& v = frame.v;
  SearchBoxState& search = v.history.search;
  chrome_.narrow_search_open = &search.narrow_search_open;
  chrome_.was_narrow = &was_narrow_;
  chrome_.filter_open = &search.filter_open;
  chrome_.search_focused = search.was_focused;
  chrome_.on_search_close = [&search] { search.return_focus = true; };
  slots_.search = [&ui = frame.ui, &v, &kit = frame.kit](const desktopkit::ToolbarMetrics& t) {
    search::HistorySearch(ui, v, kit, t.Compact, t.Narrow);
  };
  chrome_.tags_open = &v.history.tags_open;
  chrome_.dialog_open = !v.devices.device_task.empty() || v.confirm.Pending();
  if (!slots_.list.send_to) {
    slots_.list.send_to = [](ViewState& view, std::string_view target,
                             const std::vector<std::string>&) {
      sending::SendTo(view, std::string(target));
    };
  }
  return history::HistoryWorkspace(frame.ui, v, frame.kit, slots_, chrome_);
}

void HistoryPage::Leave(ViewState& v) {
  v.history.quick_look = false;
  v.transfers.dock_picker_open = false;
}

std::function<void(bool strip)> HistoryPage::RailEntry(gui::Ui& ui, ViewState& v,
                                                       const desktopkit::Kit& kit) {
  if (!transfers::SidebarTransferVisible(v)) return {};
  return [&ui, &v, &kit](bool strip) { transfers::SidebarTransferCenter(ui, v, kit, strip); };
}

bool HistoryPage::Modal(const ViewState& v) const {
  const HistoryViewState& h = v.history;
  return h.quick_look || h.tag_editor_open || h.action_result.open || h.tags_open;
}

}  // namespace zuvi::desktopui::mainwindow
