#include "app/desktop/internal/desktopui/workspaces/history/detail_pane.h"

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/totals.h"

namespace zuvi::desktopui::history {

const Entry* ShownDetailEntry(const ViewState& v, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (e.id == SelectedID(v)) return &e;
  }
  if (v.live && v.live->retained && v.live->retained->id == SelectedID(v))
    return &*v.live->retained;
  return nullptr;
}

void HistoryDetail(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v,
                   const std::vector<Entry>& entries, const DetailPaneSlots& slots) {
  std::vector<std::string> selection = history::State(v).list.Selection();
  if (selection.size() > 1) {
    desktopkit::ContentUnavailable(kit, ui, "copy",
                                   TrFormat(v, "已选择 %d 项", std::to_string(selection.size())),
                                   Tr(v, "通过工具栏置顶或删除所选历史。"));
    return;
  }
  const Entry* shown = ShownDetailEntry(v, entries);
  if (!shown) {
    desktopkit::ContentUnavailable(kit, ui, "", Tr(v, "未选择历史"),
                                   Tr(v, "选择一条历史以查看内容。"));
    return;
  }
  // The body may change the view (a click on quick look, the tag editor), which may replace the
  // entries: it draws a copy, which shares the entry's heavy parts.
  const Entry e = *shown;
  DetailBodyProps props{
      .source_name = HistorySourceName(v, e),
      .terms = HistoryHighlightTerms(e, history::State(v).query),
      .separator = kit.Color("separator-border"),
  };
  gui::El stage = ui.Column("detail-s1-stage");
  stage.Grow(1).MinHeight(gui::Length::Px(0)).Clip();
  // The body ends above the dock's band, so that the dock never covers a line of it.
  if (slots.dock) stage.Margin(gui::Insets{.bottom = kDockRoom});
  float p = desktopkit::DetailSwitchProgress(ui, stage, "detail-s1", e.id, ui.ReducedMotion());
  desktopkit::ApplyStaleDimming(ui, stage, "detail-s1", v.live && ShowForegroundLoading(*v.live));
  stage.Children([&] {
    gui::El scroll = desktopkit::Scroll(kit, ui, gui::Key::Item(e.id));
    scroll.Grow(1).MinHeight(gui::Length::Px(0));
    desktopkit::ApplyDetailSwitchMotion(scroll, p);
    scroll.Children([&] {
      ui.Column("detail-body").Padding(gui::Insets{4, 24, 24, 24}).Gap(16).Children([&] {
        RenderDetailBody(kit, ui, v, e, props, slots.body);
      });
    });
  });
  // The dock stands in the band at the pane's foot: its layer covers the pane and lets the pointer
  // through (its target picker opens upward over the body).
  if (slots.dock) {
    ui.Column("detail-dock")
        .Absolute(gui::Length::Px(0), gui::Length::Px(0), gui::Length::Px(0), gui::Length::Px(0))
        .PassThrough()
        .Children([&] { slots.dock(e); });
  }
}

void DrawerDetailBody(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e, int j,
                      const std::vector<Entry>& list, bool live, const DetailBodySlots& slots) {
  DetailBodyProps props{
      .source_name = HistorySourceName(v, e),
      .terms = HistoryHighlightTerms(e, history::State(v).query),
      .separator = kit.Color("separator-border"),
      .in_drawer = true,
      .live = live,
      // The list is a window of the search: the place and the total are the whole search's.
      .position = j < 0 ? -1 : j + (v.live ? v.live->window_offset : 0),
      .total = HistoryTotal(v, list.size()),
  };
  RenderDetailBody(kit, ui, v, e, props, slots);
}

}  // namespace zuvi::desktopui::history
