#include "app/desktop/internal/desktopui/workspaces/history/page/history_page.h"

#include <utility>

#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/cards.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/pages.h"
#include "app/desktop/internal/desktopui/workspaces/history/itemmenu/item_menu.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/field.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/model.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/dock.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/history_dock.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/send.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/centre.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/delivery.h"

namespace zuvi::desktopui::history {

HistoryPage::HistoryPage(SidebarAnnouncementHook announcement)
    : announcement_(std::move(announcement)) {
  // The empty pages change the search through the search box, as its own suggestions do.
  empty_search_ = {
      .refresh = [](ViewState& view) { search::Refresh(view); },
      .clear = [](ViewState& view) { search::Clear(view); },
      .set_condition =
          [](ViewState& view, std::string_view field, std::string_view value) {
            search::SetSearchCondition(view, field, value);
          },
      .close_filter = [](ViewState& view) { history::State(view).search.filter_open = false; },
  };
  // Deleting from the list (the Delete key, the row menu) or the drawer asks first.
  slots_.list.request_delete = slots_.drawer_slots.request_delete = AskToDeleteEntries;
  // The send submenu offers the dock's device list.
  slots_.list.item_menu = [](const ViewState& v, const std::vector<std::string>& ids) {
    return itemmenu::HistoryItemMenu(v, ids, [](const ViewState& view, std::string_view) {
      return sending::SendMenuItems(view);
    });
  };
}

WorkspaceLayout HistoryPage::Build(WorkspaceFrame& frame) {
  ViewState& v = frame.v;
  SearchBoxState& search = history::State(v).search;
  chrome_.narrow_search_open = &search.narrow_search_open;
  chrome_.was_narrow = &was_narrow_;
  chrome_.filter_open = &search.filter_open;
  chrome_.search_focused = search.was_focused;
  chrome_.on_search_close = [&search] { search.return_focus = true; };
  if (announcement_) {
    slots_.sidebar_announcement = [this, &ui = frame.ui, &v, &kit = frame.kit] {
      announcement_(ui, v, kit);
    };
  }
  slots_.search = [&ui = frame.ui, &v, &kit = frame.kit](const desktopkit::ToolbarMetrics& t) {
    search::HistorySearch(ui, v, kit, t.Compact, t.Narrow);
  };
  chrome_.tags_open = &history::State(v).tags_open;
  chrome_.dialog_open = v.commands.Ask<cmd::DeviceTaskOpen>(false, v) || v.confirm.Pending();
  slots_.detail_slots.body.source_icon = [this, &v](const Entry& e) -> plugins::ImagePtr {
    if (e.source_backend_id.empty()) return nullptr;
    return plugins::SyncPluginImage(v, sync_icons_, e.source_backend_id, 16);
  };
  // The typed cards and the delivery section, in the pane's or the drawer's palette.
  auto card_context = [&ui = frame.ui, &v, &kit = frame.kit, this](const DetailBodyProps& props) {
    return previews::CardContext{ui, v, kit,
                                 previews::DetailPreviewPalette(kit, props.in_drawer, props.live),
                                 preview_hooks_};
  };
  slots_.detail_slots.body.typed_previews = [card_context](const Entry& e,
                                                           const DetailBodyProps& props) {
    return previews::MainTypedPreview(card_context(props), props.terms, props.in_drawer, e);
  };
  slots_.detail_slots.body.qr_preview = [card_context](const Entry& e,
                                                       const DetailBodyProps& props) {
    previews::RenderQRPreview(card_context(props), e.qr_preview);
  };
  slots_.detail_slots.body.delivery = [&ui = frame.ui, &v, &kit = frame.kit, this](const Entry& e,
                                                                                   bool in_drawer) {
    transfers::DeliverySection(ui, v, kit, e, in_drawer, &sync_icons_);
  };
  // The dock of the shown entry, below the pane's body and the drawer's; its menu leads with the
  // entry's plugin actions of the dock's placements.
  static const sending::DockHooks kDockHooks{
      .plugin_actions = [](const ViewState& view, const Entry& e) {
        return itemmenu::EntryMenuActions(view, e.id);
      }};
  auto dock = [&ui = frame.ui, &v, &kit = frame.kit](const Entry& e) {
    sending::HistoryDock(ui, v, kit, &e, kDockHooks);
  };
  slots_.detail_slots.dock = dock;
  slots_.drawer_slots.dock = dock;
  if (!slots_.list.send_to) {
    slots_.list.send_to = [](ViewState& view, std::string_view target,
                             const std::vector<std::string>&) {
      sending::SendTo(view, std::string(target));
    };
  }
  slots_.empty_state = [&ui = frame.ui, &v, &kit = frame.kit, this] {
    historyempty::HistoryEmptyState(ui, v, kit, empty_search_);
  };
  return HistoryWorkspace(frame.ui, v, frame.kit, slots_, chrome_);
}

void HistoryPage::Leave(ViewState& v) {
  history::State(v).quick_look = false;
  sending::CloseDockPicker(v);
}

std::function<void(bool strip)> HistoryPage::RailEntry(gui::Ui& ui, ViewState& v,
                                                       const desktopkit::Kit& kit) {
  if (!transfers::SidebarTransferVisible(v)) return {};
  return [&ui, &v, &kit](bool strip) { transfers::SidebarTransferCenter(ui, v, kit, strip); };
}

bool HistoryPage::Modal(const ViewState& v) const {
  const HistoryViewState& h = history::State(v);
  return h.quick_look || h.tag_editor_open || h.action_result.open || h.tags_open;
}

}  // namespace zuvi::desktopui::history
