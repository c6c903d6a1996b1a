#include "app/desktop/internal/desktopui/workspaces/history/workspace.h"

#include <string>

#include "app/desktop/internal/desktopkit/preview.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopkit/slider.h"
#include "app/desktop/internal/desktopkit/toolbar.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/favorite.h"
#include "app/desktop/internal/desktopui/workspaces/history/narrowing.h"
#include "app/desktop/internal/desktopui/workspaces/history/sidebar.h"
#include "app/desktop/internal/desktopui/workspaces/history/skeletons.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/totals.h"
#include "app/desktop/internal/desktopui/workspaces/history/transitions.h"
#include "base/text.h"

namespace zuvi::desktopui::history {
namespace {

constexpr int64_t kCardSizeRevealMs = 220;

const Entry* SelectedEntry(const ViewState& v) {
  for (const Entry& e : VisibleEntries(v)) {
    if (e.id == SelectedID(v)) return &e;
  }
  if (v.live && v.live->retained && v.live->retained->id == SelectedID(v)) {
    return &*v.live->retained;
  }
  return nullptr;
}

bool ColdStart(const ViewState& v) {
  return VisibleEntries(v).empty() && v.live->foreground_loading && !v.live->loaded;
}

// The rows on the page belong to another search than the one asked for, from the moment the
// query changed (however soon the new search answers) until its rows come; a search that failed
// is asked again meanwhile.
bool StaleResults(const ViewState& v) {
  return v.live->loaded && LiveQueryKey(v) != v.live->displayed_key;
}

void ClearAllHistoryFilters(ViewState& v) {
  HistoryViewState& h = history::State(v);
  h.query.clear();
  h.tag = "all";
  h.kind.clear();
  h.source = "all";
  h.time_range.clear();
  h.search = SearchBoxState{};
  h.nav.Value = "all";
  v.live->read_error.clear();
}

void LayoutControls(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, bool has_entries) {
  ui.Row("layout-controls").AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
    bool reveal = history::State(v).layout == "grid" && !v.compact && has_entries;
    gui::El size = ui.Row("card-size-reveal").Height(gui::Length::Px(30)).Clip().Shrink(0);
    size.AlignItems(gui::Align::kCenter);
    float p = ui.Animate(size, "slider-p", reveal ? 1.0f : 0.0f,
                         gui::Motion::Tween(kCardSizeRevealMs, kRevealCurve));
    if (!reveal) size.AccessibilityHidden(true);
    if (p <= 0.01f) {
      size.Width(gui::Length::Px(0));
    } else {
      size.Width(gui::Length::Px(124 * p)).Margin(gui::Insets{.right = 6 * p});
      if (p < 0.999f) size.Opacity(p);
      size.Children([&] {
        ui.Row("card-size-group")
            .Width(gui::Length::Px(124))
            .Height(gui::Length::Px(30))
            .Gap(7)
            .Padding(0, 4)
            .AlignItems(gui::Align::kCenter)
            .Children([&] {
              kit.Icon(ui, "grid", 13, "small").TextColor(kit.Color("text-tertiary"));
              desktopkit::Slider(
                  kit, ui, &history::State(v).grid_size,
                  {.Label = Tr(v, "卡片大小"), .Min = 0, .Max = 1, .Step = 0.05, .Compact = true})
                  .Width(gui::Length::Px(74));
              ui.Box("large")
                  .Width(gui::Length::Px(13))
                  .Height(gui::Length::Px(13))
                  .Radius(2.5f)
                  .Border(1.4f, kit.Color("text-tertiary"))
                  .Shrink(0)
                  .AccessibilityHidden(true);
            });
      });
    }
    std::string before = history::State(v).layout;
    kit.ToolbarSegmentedControl(
        ui, &history::State(v).layout,
        {.Items = {{.Value = "list", .Label = Tr(v, "列表"), .Icon = "list", .IconOnly = true},
                   {.Value = "grid", .Label = Tr(v, "网格"), .Icon = "grid", .IconOnly = true}},
         .Label = Tr(v, "显示方式")});
    if (history::State(v).layout != before) {
      history::State(v).detail_open = false;
      history::State(v).inspector = false;
    }
  });
}

// The selection's pin and delete in the toolbar, while several entries are selected (the detail
// pane then points there).
void SelectionActions(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                      const ListHooks& hooks) {
  const std::vector<std::string> selection = history::State(v).list.Selection();
  if (selection.size() < 2) return;
  const bool busy = ShowBusy(*v.live);
  ui.Row("selection-actions").AlignItems(gui::Align::kCenter).Shrink(0).Gap(3).Children([&] {
    gui::El pin = desktopkit::ToolbarIconButton(
        kit, ui,
        {.Icon = "pin", .Label = Tr(v, "切换收藏"), .Tooltip = Tr(v, "切换收藏"), .Disabled = busy},
        "selection-pin");
    if (pin.Clicked()) {
      if (hooks.toggle_favorites) {
        hooks.toggle_favorites(v, selection);
      } else {
        ToggleFavorites(v, selection);
      }
    }
    gui::El del = desktopkit::ToolbarIconButton(
        kit, ui, {.Icon = "delete", .Label = Tr(v, "删除"), .Tooltip = Tr(v, "删除")},
        "selection-delete");
    if (del.Clicked()) {
      if (hooks.request_delete) {
        hooks.request_delete(v, selection);
      } else {
        AskToDeleteEntries(v, selection);
      }
    }
  });
}

void QuickLookOverlay(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
  const Entry* e = SelectedEntry(v);
  if (!history::State(v).quick_look || !e) return;
  // A box of no size that keeps the quick look's picture from frame to frame.
  gui::El host = ui.Box("quick-look");
  host.Width(gui::Length::Px(0)).Height(gui::Length::Px(0));
  PictureImages& pictures = host.State<PictureImages>("pictures");
  desktopkit::QuickLookProps props{
      .Open = &history::State(v).quick_look,
      .Title = desktopkit::SingleLineText(EntryTitle(v, *e)),
      .CloseLabel = Tr(v, "关闭预览"),
      .Image = pictures.Of(*e),
      .ImageLabel = e->title,
      .ActionLabel = Tr(v, e->kind == kKindFile ? "复制文件" : "复制图片"),
  };
  bool copy = false;
  host.Children([&] { copy = desktopkit::QuickLook(kit, ui, props).Action; });
  if (copy) UseEntry(v);
}

void ResultsStage(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                  const WorkspaceSlots& slots) {
  const std::vector<Entry>& entries = VisibleEntries(v);
  bool due = ShowForegroundLoading(*v.live);
  // Rows of another search are dimmed once its replacement is slow to come, and say they are
  // about to change.
  const bool stale = StaleResults(v) && !entries.empty();
  gui::El stage = ui.Column("results-stage").Grow(1).MinWidth(gui::Length::Px(0));
  stage.MinHeight(gui::Length::Px(0));
  ApplyResultsTransition(
      ui, stage,
      "live:" + std::to_string(v.live->result_epoch) + ":" + (entries.empty() ? "true" : "false"),
      entries.empty(), v.live->last_result_kind, stale);
  RowCache& cache = stage.State<RowCache>("rows");
  stage.Children([&] {
    if (ColdStart(v)) {
      if (due) {
        if (history::State(v).layout == "grid") {
          ColdStartGridSkeleton(kit, ui);
        } else {
          ColdStartListSkeleton(kit, ui);
        }
      }
    } else if (entries.empty() && v.live->foreground_loading) {
      if (!due) return;
      ui.Column("history-loading")
          .Grow(1)
          .Width(gui::Pct(100))
          .AlignItems(gui::Align::kCenter)
          .Justify(gui::Justify::kCenter)
          .Gap(10)
          .Children([&] {
            kit.Spinner(ui, 18, kit.Color("text-tertiary"), "spin");
            kit.Text(ui, Tr(v, "正在读取历史…"),
                     {.Kind = desktopkit::TextBody, .Tone = desktopkit::TextSecondary});
          });
    } else if (entries.empty()) {
      if (slots.empty_state) slots.empty_state();
    } else {
      HistoryList(kit, ui, v, cache, entries, slots.list);
    }
  });
}

}  // namespace

const std::vector<Entry>& VisibleEntries(const ViewState& v) {
  static const std::vector<Entry> kNone;
  const std::string& kind = State(v).kind;
  if (kind == "代码" || kind == "链接") return kNone;
  return LiveHistoryRows(v).entries;
}

void RepairSelection(ViewState& v) {
  if (SelectedEntry(v)) return;
  SelectEntry(v, "");
  const std::vector<Entry>& entries = VisibleEntries(v);
  if (!entries.empty()) SelectEntry(v, entries.front().id);
}

void FollowNarrowToolbar(bool narrow, WorkspaceChrome& chrome) {
  if (!chrome.narrow_search_open || !chrome.was_narrow) return;
  if (narrow && !*chrome.was_narrow) {
    *chrome.narrow_search_open =
        chrome.search_focused || (chrome.filter_open && *chrome.filter_open);
  } else if (!narrow) {
    *chrome.narrow_search_open = false;
  }
  *chrome.was_narrow = narrow;
}

EscapeAction HistoryEscape(const ViewState& v, const WorkspaceChrome& chrome) {
  const HistoryViewState& h = history::State(v);
  // A window shortcut takes Escape before any popover would: while the filter panel is open,
  // Escape is left to it, and the next one closes the drawer.
  const bool filter_open = chrome.filter_open && *chrome.filter_open;
  if (history::State(v).layout == "grid" && h.inspector && SelectedEntry(v) && !filter_open) {
    return EscapeAction::kCloseDrawer;
  }
  if (VisibleEntries(v).empty() && (HasActiveSearchOrFilter(v) || IsSearchUnavailableState(v)) &&
      !h.tag_editor_open && !h.action_result.open && !(chrome.tags_open && *chrome.tags_open) &&
      !chrome.dialog_open && !filter_open &&
      !(chrome.narrow_search_open && *chrome.narrow_search_open)) {
    return EscapeAction::kClearFilters;
  }
  return EscapeAction::kNone;
}

WorkspaceLayout HistoryWorkspace(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                                 const WorkspaceSlots& slots, WorkspaceChrome& chrome) {
  RepairSelection(v);
  const std::vector<Entry>& entries = VisibleEntries(v);
  bool unavailable = IsSearchUnavailableState(v);
  bool cold = ColdStart(v);
  bool due = ShowForegroundLoading(*v.live);
  bool grid = history::State(v).layout == "grid";

  desktopkit::ToolbarMetrics toolbar =
      desktopkit::ToolbarLayoutWithHost(ui, ContentScale(v), 0, 0, 0);

  FollowNarrowToolbar(toolbar.Narrow, chrome);

  switch (EscapeAction esc = HistoryEscape(v, chrome)) {
    case EscapeAction::kNone:
      break;
    default:
      if (ui.Shortcut({.key = gui::KeyCode::kEscape})) {
        if (esc == EscapeAction::kCloseDrawer) {
          CloseDrawer(v);
        } else {
          ClearAllHistoryFilters(v);
        }
      }
  }

  WorkspaceLayout out;
  desktopkit::SplitViewProps& p = out.props;
  p.Title = HistoryHeadingTitle(v);
  if (!unavailable && !cold) RequestHeadingCounts(v, HeadingCountQueries(v, entries));
  // While the rows shown are another search's, the heading says the search runs: the rows'
  // count would read as the new search's.
  const bool stale = !cold && StaleResults(v);
  p.Subtitle = unavailable ? "—"
               : cold      ? ""
               : stale     ? Tr(v, "正在搜索…")
                           : HistoryTotal(v, entries.size());
  p.SubtitleMuted = stale;
  p.ToolbarLabel = Tr(v, "工具栏");
  p.ToolbarLoading = due;
  p.Sidebar = slots.sidebar;
  if (!p.Sidebar) {
    p.Sidebar = [&ui, vp = &v, &kit, &slots, cp = &chrome] {
      HistorySidebar(kit, ui, *vp,
                     {.tags_open = cp->tags_open, .announcement = slots.sidebar_announcement});
    };
  }
  if (slots.search) p.Search = [&slots, toolbar] { slots.search(toolbar); };
  p.SearchCentered = true;
  p.SearchTakeover = toolbar.Narrow && chrome.narrow_search_open && *chrome.narrow_search_open;
  p.SearchCloseLabel = Tr(v, "收起搜索");
  WorkspaceChrome* cp = &chrome;
  p.OnSearchClose = [cp, vp = &v] {
    if (cp->filter_open) *cp->filter_open = false;
    if (cp->narrow_search_open) *cp->narrow_search_open = false;
    if (cp->on_search_close) cp->on_search_close();
    if (vp->live && vp->live->core) vp->live->core->Wake();
  };
  ViewState* vp = &v;
  bool has_entries = !entries.empty();
  p.ToolbarLeading = [&ui, vp, &kit, has_entries] { LayoutControls(ui, *vp, kit, has_entries); };
  p.Toolbar = [&ui, vp, &kit, &slots] { SelectionActions(ui, *vp, kit, slots.list); };
  if (!grid) p.DetailOpen = &history::State(v).detail_open;
  p.BackLabel = Tr(v, "返回历史");
  if (slots.drawer) {
    p.Drawer = [&slots, vp] { slots.drawer(VisibleEntries(*vp)); };
  } else {
    p.Drawer = [&ui, &kit, &slots, vp] {
      if (slots.drawer_slots.body) {
        GridDetailDrawer(kit, ui, *vp, VisibleEntries(*vp), slots.drawer_slots);
        return;
      }
      DrawerSlots with_body = slots.drawer_slots;
      with_body.body = [&ui, &kit, &slots, vp](const Entry& e, int j,
                                               const std::vector<Entry>& list, bool live) {
        DrawerDetailBody(kit, ui, *vp, e, j, list, live, slots.detail_slots.body);
      };
      GridDetailDrawer(kit, ui, *vp, VisibleEntries(*vp), with_body);
    };
  }
  p.DrawerOpen = grid && history::State(v).inspector && SelectedEntry(v) != nullptr;
  p.DrawerLabel = Tr(v, "历史详情");
  p.DrawerWidth = 436;
  p.DrawerInset = 8;
  p.DrawerRadius = 12;

  out.content = [&ui, vp, &kit, &slots] {
    ViewState& v = *vp;
    const std::vector<Entry>& entries = VisibleEntries(v);
    bool grid = history::State(v).layout == "grid";
    bool cold = ColdStart(v);
    bool cold_detail = cold && !grid && !v.compact;
    const bool* open = grid ? nullptr : &history::State(v).detail_open;
    gui::El stage = ui.Row("v3-layout-stage");
    stage.Grow(1)
        .MinWidth(gui::Length::Px(0))
        .MinHeight(gui::Length::Px(0))
        .Clip()
        .Role(gui::Role::kRegion)
        .AccessibleName(HistoryHeadingTitle(v))
        .Busy(StaleResults(v) && !entries.empty());
    ApplyLayoutSwitch(ui, stage, history::State(v).layout);
    stage.Children([&] {
      bool full = grid || (entries.empty() && !cold_detail);
      const float zoom = ContentScale(v);
      desktopkit::Pane(
          kit, ui, full ? desktopkit::PaneFull : desktopkit::PaneList, Tr(v, "历史列表"), open,
          [&] { ResultsStage(ui, v, kit, slots); }, zoom);
      if (cold_detail) {
        desktopkit::Pane(
            kit, ui, desktopkit::PaneDetail, Tr(v, "历史详情"), open,
            [&] {
              if (ShowForegroundLoading(*v.live)) ColdStartDetailSkeleton(kit, ui);
            },
            zoom);
      } else if (!grid && !entries.empty()) {
        desktopkit::Pane(
            kit, ui, desktopkit::PaneDetail, Tr(v, "历史详情"), open,
            [&] {
              if (slots.detail) {
                slots.detail(entries);
              } else {
                HistoryDetail(kit, ui, v, entries, slots.detail_slots);
              }
            },
            zoom);
      }
    });
  };
  out.overlay = [&ui, vp, &kit] { QuickLookOverlay(ui, *vp, kit); };
  return out;
}

}  // namespace zuvi::desktopui::history
