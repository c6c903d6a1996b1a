#include "app/desktop/internal/desktopui/windows/quick/view.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/keyboard/strokes.h"
#include "app/desktop/internal/desktopui/live/live_details.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/grid_view.h"
#include "app/desktop/internal/desktopui/windows/quick/keys.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/quick_window.h"
#include "app/desktop/internal/desktopui/windows/quick/row_input.h"
#include "app/desktop/internal/desktopui/windows/quick/row_view.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"
#include "app/desktop/internal/desktopui/windows/quick/suggestion_view.h"
#include "app/desktop/internal/desktopui/windows/quick/telemetry.h"
#include "app/desktop/internal/quickpanel/controller.h"
#include "base/text.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using ::zuvi::quickpanel::Controller;

constexpr std::string_view kPlaceholder = "搜索，或输入 # 标签  / 类型  @ 设备  on: 时间";

const Controller* SystemOf(const PanelState& s) { return s.live ? s.live->system.get() : nullptr; }

bool SearchPending(const PanelState& s) {
  return s.query_due != 0 || (s.live && s.live->view().live->foreground_loading);
}

}  // namespace

gui::El Keycap(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view text) {
  gui::El cap = ui.Row();
  cap.MinWidth(18).Height(18).Padding(0, 5).Radius(4).Shrink(0).Center();
  cap.Background(kit.Color("background-tertiary-default"));
  cap.Children([&] {
    ui.Text(text)
        .FontFamily("monospace")
        .FontSize(10.5f)
        .SingleLine()
        .TextColor(kit.Color("text-secondary"));
  });
  return cap;
}

namespace {

// The field's change handler: a consumed Space is taken out again.
void FieldChanged(PanelState& s) {
  if (!s.menu.empty()) return;
  if (s.suppress_space_text) {
    s.suppress_space_text = false;
    if (s.query != s.suppress_space_query) {
      s.query = s.suppress_space_query;
      Update(s);
      return;
    }
  }
  s.query_start = s.query_end = RuneLength(s.query);
  QueryChanged(s);
}

void SearchRow(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s) {
  gui::El row = ui.Row("qp-search-row");
  row.Height(48).Shrink(0).Padding(0, 14).Gap(8).AlignItems(gui::Align::kCenter);
  row.Children([&] {
    if (s.live && ShowForegroundLoading(*s.live->view().live)) {
      kit.Spinner(ui, 16, kit.Color("accent-500"), "search-spin").AccessibilityHidden();
    } else {
      kit.Icon(ui, "search", 16);
    }
    for (size_t i = 0; i < s.chips.size(); ++i) {
      const Filter chip = s.chips[i];
      gui::El b = ui.Button(gui::Key::Item(chip.dimension + chip.value));
      b.Height(24).Padding(0, 8).Radius(6).Shrink(0).Focusable(false).Center();
      b.Background(kit.Color("background-tertiary-default"));
      b.AccessibleName(Tr(s, "移除 ") + chip.label);
      b.Children([&] {
        ui.Text(chip.label).FontSize(12.5f).SingleLine().TextColor(kit.Color("accent-500"));
      });
      if (b.Clicked()) {
        s.chips.erase(s.chips.begin() + static_cast<std::ptrdiff_t>(i));
        QueryChanged(s);
        s.suggest_open = false;
        break;
      }
    }
    gui::TextInputOptions options{
        .placeholder = kPlaceholder,
        .read_only = !s.menu.empty(),
        .key_hook =
            [&s](const gui::KeyPress& k) {
              if (!s.visible) return false;
              if (s.menu.empty() && !s.composing && !k.repeat && RawKey(s, k)) return true;
              return CommandKey(s, k);
            },
        .hook_tab = true,
        .placeholder_color = kit.Color("text-secondary"),
    };
    std::string placeholder = Tr(s, kPlaceholder);
    options.placeholder = placeholder;
    gui::El field = ui.TextInput(s.query, options, "search");
    field.Grow(1).MinWidth(0).Height(32).FontSize(15).Autofocus();
    field.AccessibleName(Tr(s, "搜索快捷面板"));
    if (std::exchange(s.select_query, false)) ui.SelectAllText(field.Id());
    s.focus_input = [&ui, id = field.Id()] { ui.RequestFocus(id); };
    s.search_input_bounds = field.Bounds().value_or(gui::Rect{});
    if (field.Changed()) FieldChanged(s);
    if (HasActiveFilter(s)) {
      const int64_t count = int64_t(s.rows.size());
      std::string text = Suggestions(s).empty() ? TrCount(s.live->view(), "%d 条", count)
                                                : TrCount(s.live->view(), "%d 条文字匹配", count);
      ui.Text(text, "qp-count")
          .FontSize(12)
          .SingleLine()
          .TextColor(kit.Color("text-secondary"))
          .Opacity(SearchPending(s) ? 0.45f : 1.f);
    }
    gui::El fav = ui.Button("favorites-toggle");
    fav.Height(24).Radius(6).Padding(0, 6).Gap(4).Focusable(false).Shrink(0);
    fav.Direction(gui::Direction::kRow).AlignItems(gui::Align::kCenter);
    fav.AccessibleName(Tr(s, "仅看已收藏"));
    ui.Tooltip(fav, FavoritesToggleTooltip(s));
    if (s.favorite_only || fav.Hovered()) fav.Background(kit.Color("background-tertiary-default"));
    fav.Children([&] {
      ui.Text("★").FontSize(12.5f).TextColor(
          kit.Color(s.favorite_only ? "status-yellow-text" : "text-secondary"));
      if (s.favorite_only) ui.Text(Tr(s, "已收藏")).FontSize(11.5f).FontWeight(600);
    });
    if (fav.Clicked()) {
      ToggleFavoriteFilter(s);
      if (s.focus_input) s.focus_input();
    }
    gui::El type = ui.Button("type");
    type.Direction(gui::Direction::kRow).Gap(6).Focusable(false).Shrink(0);
    type.AlignItems(gui::Align::kCenter);
    type.AccessibleName(Tr(s, "切换类型"));
    type.Children([&] {
      ui.Text(s.kind.empty() ? Tr(s, "全部") : Tr(s, s.kind))
          .FontSize(12)
          .SingleLine()
          .TextColor(kit.Color("text-secondary"));
      Keycap(ui, kit, "⇥");
    });
    if (type.Clicked()) {
      Tab(s, false);
      if (s.focus_input) s.focus_input();
    }
    if (HasActiveFilter(s)) {
      gui::El clear = ui.Button("clear");
      clear.Size(18, 18).Focusable(false).Center().AccessibleName(Tr(s, "清空"));
      clear.Children([&] { ui.Text("×").FontSize(16).TextColor(kit.Color("text-secondary")); });
      if (clear.Clicked()) {
        Clear(s);
        if (s.focus_input) s.focus_input();
      }
    }
  });
  row.Border(0, kit.Color("separator-border"));
  ui.Box().Height(1).Shrink(0).Background(kit.Color("separator-border"));
}

// Hands the suggestion flyout its anchor and height (0: nothing to show) for this frame.
void SyncSuggestionFlyout(PanelState& s) {
  auto [width, height] = SuggestionFlyoutSize(s);
  if (!s.visible || !s.suggest_open) height = 0;
  auto [pw, ph] = PanelExtent(s.window_zoom);
  (void)ph;
  s.sync_suggestions(SuggestionAnchorBounds(s, static_cast<int>(pw), width), height);
}

// Draws the rows; first and last: the rows within the list's viewport in the last layout.
void ResultRows(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, int& first, int& last) {
  const bool pending = SearchPending(s);
  const gui::Rect& vp = s.list_viewport;
  first = static_cast<int>(s.rows.size());
  last = -1;
  RowClicks clicks;
  for (size_t i = 0; i < s.rows.size(); ++i) {
    const int index = static_cast<int>(i);
    gui::Rect b;
    ResultRow(ui, kit, s, index, pending, clicks, &b);
    if (b.h > 0 && vp.h > 0 && vp.y + vp.h > b.y && vp.y < b.y + b.h) {
      first = std::min(first, index);
      last = std::max(last, index);
    }
  }
  ApplyRowClicks(s, clicks);
}

void EmptyView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s) {
  auto [title, subtitle] = EmptyTexts(s);
  gui::El col = ui.Column("qp-empty");
  col.MinHeight(220).Gap(10).Center().Padding(12);
  col.Children([&] {
    ui.Text(title, "qp-empty-title").FontSize(15).FontWeight(700);
    ui.Text(subtitle).FontSize(12).TextColor(kit.Color("text-secondary"));
    if (!HasActiveFilter(s)) {
      ui.Text(SummonHint(s), "qp-summon")
          .FontSize(12)
          .SingleLine()
          .TextColor(kit.Color("text-secondary"));
      return;
    }
    std::vector<Relaxation> offers = LiveRelaxations(s);
    if (!offers.empty()) {
      ui.Text(Tr(s, "试试放宽：")).FontSize(12).TextColor(kit.Color("text-secondary"));
    }
    for (size_t k = 0; k < offers.size(); ++k) {
      gui::El b = ui.Button(gui::Key::Item("relax:" + offers[k].dimension));
      b.Width(gui::Length::Percent(100)).Height(30).Radius(7).Padding(0, 10).Gap(8);
      b.Direction(gui::Direction::kRow).AlignItems(gui::Align::kCenter).Focusable(false);
      b.AccessibleName(offers[k].label);
      if (static_cast<int>(k) == s.relax_cursor)
        b.Background(kit.Color("background-tertiary-default"));
      b.Children([&] {
        Keycap(ui, kit, CommandLabel(s) + std::to_string(k + 1));
        ui.Text(offers[k].label).FontSize(13).Grow(1);
        ui.Text(TrCount(s.live->view(), "%d 条", offers[k].count))
            .FontSize(12)
            .TextColor(kit.Color("text-secondary"));
      });
      if (b.Clicked()) {
        Relax(s, offers[k].dimension);
        if (s.focus_input) s.focus_input();
        return;
      }
    }
    gui::El clear = kit.Button(ui, Tr(s, "清空筛选"), {.Variant = desktopkit::ButtonQuiet});
    clear.Focusable(false);
    if (clear.Clicked()) {
      Clear(s);
      if (s.focus_input) s.focus_input();
    }
  });
}

void ListArea(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s) {
  gui::El list = ui.Scroll("history-scroll", /*keys=*/false);
  list.Grow(1).MinHeight(0).Padding(6);
  s.list_viewport = list.Bounds().value_or(gui::Rect{});
  if (s.rows.empty()) s.anchor = {};
  if (list.Hovered()) TrackListPointer(s, ui.PointerPosition());
  list.Children([&] {
    if (s.rows.empty() && SearchPending(s)) {
      bool shows = s.live && ShowForegroundLoading(*s.live->view().live);
      if (!shows && s.query_due == 0) return;
      gui::El loading = ui.Row("qp-loading");
      loading.Padding(24).Gap(8).AlignItems(gui::Align::kCenter);
      loading.Children([&] {
        kit.Spinner(ui, 14, kit.Color("text-secondary"), "spin").AccessibilityHidden();
        ui.Text(Tr(s, "正在搜索…")).FontSize(13).TextColor(kit.Color("text-secondary"));
      });
      return;
    }
    if (s.rows.empty()) {
      EmptyView(ui, kit, s);
      return;
    }
    int first = 0, last = -1;
    if (s.kind == "图片") {
      ImageGrid(ui, kit, s);
      first = kGridColumns * s.grid_top;
      last = std::min(kGridColumns * (s.grid_top + GridVisibleRows(s)) - 1,
                      static_cast<int>(s.rows.size()) - 1);
    } else {
      ResultRows(ui, kit, s, first, last);
    }
    // The pictures and texts of the rows on show (and their neighbours) load while no search is
    // due; the rows are the live model's entries in order.
    if (s.query_due == 0 && s.live && first <= last &&
        last < static_cast<int>(LiveHistoryRows(s.live->view()).entries.size())) {
      ViewState& v = s.live->view();
      PrefetchDetails(v, LiveHistoryRows(v).entries, first, last);
    }
  });
}

void Footer(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s) {
  ui.Box().Height(1).Shrink(0).Background(kit.Color("separator-border"));
  gui::El row = ui.Row("qp-footer");
  row.Height(34).Shrink(0).Padding({0, 10, 0, 12}).Gap(7).AlignItems(gui::Align::kCenter);
  row.Children([&] {
    ui.Text(PasteTargetLabel(s), "qp-target").FontSize(12).SingleLine().Shrink(1);
    const Controller* c = SystemOf(s);
    Keycap(ui, kit, c && c->CanPaste() ? "⏎" : CommandLabel(s) + "C");
    ui.Box().Grow(1);
    bool multi = InMultiSelect(s);
    // The labels keep their words whole: the paste target's label gives way instead.
    gui::El toggle = ui.Button("multi-toggle");
    toggle.Padding(2, 5).Radius(5).Focusable(false).Shrink(0);
    toggle.Children([&] {
      ui.Text(Tr(s, multi ? "退出多选" : "多选"))
          .FontSize(12)
          .SingleLine()
          .TextColor(kit.Color(multi ? "accent-500" : "text-secondary"));
    });
    if (toggle.Clicked()) {
      if (multi) {
        ExitMultiSelect(s);
      } else {
        EnterMultiSelect(s);
      }
      if (s.focus_input) s.focus_input();
    }
    gui::El actions = ui.Button("actions");
    actions.Gap(6).Focusable(false).AlignItems(gui::Align::kCenter).AccessibleName(Tr(s, "操作"));
    actions.Direction(gui::Direction::kRow).Shrink(0);
    actions.Children([&] {
      ui.Text(Tr(s, "操作")).FontSize(12).SingleLine().TextColor(kit.Color("text-secondary"));
      desktopkeys::Overrides none;
      std::string hint = keyboard::ShortcutHint(
          s.live ? s.live->view().live->config.config.desktop.shortcuts : none,
          "quickPanel.actions");
      if (!hint.empty()) Keycap(ui, kit, hint);
    });
    if (actions.Clicked()) OpenActions(s);
  });
}

void ClosedView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s) {
  gui::El col = ui.Column("qp-closed");
  col.Grow(1).Gap(12).Center();
  col.Children([&] {
    ui.Text(Tr(s, "面板已关闭")).FontSize(15);
    gui::El again = kit.Button(ui, Tr(s, "重新唤起"), {});
    if (again.Clicked()) {
      s.visible = true;
      s.query.clear();
      s.kind.clear();
      s.chips.clear();
      ApplySearch(s);
      Update(s);
    }
  });
}

}  // namespace

void FlyoutRoot(gui::Ui& ui, const desktopkit::Kit& kit, float shadow_margin,
                const std::function<void()>& content) {
  auto decorate = [&](gui::El& box) {
    box.Direction(gui::Direction::kColumn).Background(kit.Color("background-primary-default"));
    box.TextColor(kit.Color("text-primary"))
        .Border(1, kit.Color("separator-border"))
        .Radius(12)
        .Clip();
  };
  gui::El root = ui.Root();
  if (shadow_margin <= 0) {
    decorate(root);
    root.Children(content);
    return;
  }
  root.Direction(gui::Direction::kColumn).Background(gui::Color{}).Padding(shadow_margin);
  root.Children([&] {
    gui::El box = ui.Column("flyout-box");
    box.Grow(1).MinHeight(0);
    decorate(box);
    kit.Shadowed(box, "dropdown");
    box.Children(content);
  });
}

void SuggestionFlyoutView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s,
                          float shadow_margin) {
  s.suggest_invalidate = [&ui] { ui.RequestFrame(); };
  kit.Apply(ui);
  FlyoutRoot(ui, kit, shadow_margin, [&] { SuggestionListView(ui, kit, s); });
}

std::string FailureBanner(const PanelState& s) {
  const Controller* c = SystemOf(s);
  // The controller's message counts only for an action of this opening that failed.
  if (c && c->CanPaste() && !c->Sent() && c->Message() != "已复制" && !c->Message().empty() &&
      c->Message() != "已发送粘贴指令") {
    return Tr(s, c->Message());
  }
  return s.paste_failure.empty() ? std::string() : Tr(s, s.paste_failure);
}

std::string SummonHint(const PanelState& s) {
  std::string keys = "Ctrl+Alt+V";
  if (s.live) {
    const std::string& configured =
        s.live->view().live->config.config.desktop.QuickPanelShortcutForPlatform();
    if (!configured.empty()) keys = configured;
  }
  return Tr(s, "随时唤起  ") + keys;
}

std::string PasteTargetLabel(const PanelState& s) {
  const Controller* c = SystemOf(s);
  if (!c || !c->CanPaste()) return Tr(s, "复制到剪贴板");
  // A target whose name cannot be read is the generic "原应用", a text of the catalogue.
  return Tr(s, "粘贴到 ") + Tr(s, c->TargetName());
}

std::pair<std::string, std::string> EmptyTexts(PanelState& s) {
  bool filter = HasActiveFilter(s);
  std::string read_error = s.live ? s.live->view().live->read_error : std::string();
  std::string title;
  if (!read_error.empty()) {
    title = Tr(s, read_error);
  } else if (!s.query.empty()) {
    title = Tr(s, "没有匹配“") + s.query + Tr(s, "”的内容");
  } else if (filter) {
    title = Tr(s, "没有符合条件的内容");
  } else {
    title = Tr(s, "还没有剪贴板历史");
  }
  std::string subtitle;
  if (filter && read_error.empty()) {
    subtitle = s.multi_ids.empty()
                   ? Tr(s, "试试其他关键词或筛选条件")
                   : TrFormat(s.live->view(), "已保留已选中的 %d 项，清空筛选即可查看",
                              std::to_string(s.multi_ids.size()));
  } else {
    subtitle = Tr(s, "在任意设备上复制内容，都会出现在这里。");
  }
  return {title, subtitle};
}

void PanelView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, std::weak_ptr<Waker> waker) {
  s.panel_invalidate = [&ui] { ui.RequestFrame(); };
  s.redraw_in = [&ui](int64_t ms) { ui.RequestFrameAfter(std::max<int64_t>(1, ms)); };
  kit.Apply(ui);
  if (s.now == 0) {
    s.now = ui.FrameTime();
    s.preview_due = 0;
    s.pending_preview.clear();
    SchedulePreview(s);
  }
  Tick(s, ui.FrameTime(), std::move(waker));
  gui::El root = ui.Root();
  root.Direction(gui::Direction::kColumn).Background(kit.Color("background-primary-default"));
  root.TextColor(kit.Color("text-primary"))
      .Border(1, kit.Color("separator-border"))
      .Radius(12)
      .Clip();
  root.Children([&] {
    if (!s.visible) {
      ClosedView(ui, kit, s);
      return;
    }
    SearchRow(ui, kit, s);
    // Without a flyout window (a host of one window) the offers show under the field.
    if (!s.sync_suggestions) SuggestionListView(ui, kit, s);
    ListArea(ui, kit, s);
    std::string banner = FailureBanner(s);
    if (!banner.empty()) {
      gui::El b =
          kit.Text(ui, banner, {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextDanger});
      b.FontSize(11).Padding({5, 12, 5, 12}).Shrink(0);
    }
    Footer(ui, kit, s);
  });
  if (s.sync_suggestions) SyncSuggestionFlyout(s);
  if (s.telemetry && s.visible) {
    s.telemetry->OnFrame(s.native_focused && s.native_focused(), !base::TrimSpace(s.query).empty(),
                         s.favorite_only || !s.kind.empty() || !s.chips.empty());
  }
}

}  // namespace zuvi::desktopui::quickpanel
