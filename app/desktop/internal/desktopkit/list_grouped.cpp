#include "app/desktop/internal/desktopkit/list_grouped.h"

#include <algorithm>

#include "app/desktop/internal/desktopkit/scroll_indicator.h"

namespace zuvi::desktopkit {

RowPlan BuildRowPlan(const GroupedListProps& props) {
  RowPlan plan;
  BuildRowPlan(props, plan);
  return plan;
}

void BuildRowPlan(const GroupedListProps& props, RowPlan& plan) {
  plan.ids.clear();
  plan.kinds.clear();
  plan.items.clear();
  plan.groups.clear();
  plan.abs.clear();
  plan.loadedStart = plan.loadedEnd = 0;
  const int64_t offset = props.Viewport ? std::max<int64_t>(0, props.Viewport->Offset) : 0;
  const int64_t total = props.Viewport ? props.Viewport->Total : 0;
  const int64_t n = int64_t(props.Items.size());
  auto add = [&](std::string_view id, GlRowKind kind, int item, int group, int64_t abs) {
    plan.ids.push_back(id);
    plan.kinds.push_back(kind);
    plan.items.push_back(item);
    plan.groups.push_back(group);
    plan.abs.push_back(abs);
  };
  const size_t reserve = size_t(std::max(total, offset + n)) + props.Groups.size();
  plan.ids.reserve(reserve);
  plan.kinds.reserve(reserve);
  plan.items.reserve(reserve);
  plan.groups.reserve(reserve);
  plan.abs.reserve(reserve);
  for (int64_t p = 0; p < offset; ++p) add({}, GlPlaceholder, -1, -1, p);
  int64_t k = 0;
  for (size_t g = 0; g < props.Groups.size(); ++g) {
    const int64_t count = props.Groups[g].Count;
    if (count <= 0) continue;
    const int64_t d = std::min(count, n - k);
    add({}, GlHeader, -1, int(g), offset + k);
    for (int64_t i = k; i < k + d; ++i)
      add(props.Items[size_t(i)].ID, GlItem, int(i), int(g), offset + i);
    k += d;
  }
  for (int64_t i = k; i < n; ++i) add(props.Items[size_t(i)].ID, GlItem, int(i), -1, offset + i);
  if (props.Viewport) {
    plan.loadedStart = int(offset);
    plan.loadedEnd = int(plan.ids.size());
    for (int64_t p = offset + n; p < total; ++p) add({}, GlPlaceholder, -1, -1, p);
  }
}

gui::El HeaderRow(const Kit& kit, gui::Ui& ui, gui::Key key, const ListGroup& group,
                  const HeaderLook& look) {
  gui::El el = ui.Row(key);
  el.AlignItems(gui::Align::kCenter)
      .Gap(look.gap)
      .Height(look.height)
      .Padding(0, look.padX)
      .Background(kit.WorkspaceCanvas());
  gui::Color meta = kit.Color(look.tertiaryMeta ? "text-tertiary" : "text-secondary");
  el.Children([&] {
    ui.Text(group.Title)
        .FontSize(look.titleSize)
        .FontWeight(600)
        .TextColor(kit.Color("text-primary"))
        .SingleLine();
    if (!group.Detail.empty())
      ui.Text(group.Detail).FontSize(look.metaSize).TextColor(meta).SingleLine();
    ui.Box("spacer").Grow(1);
    if (!group.Trailing.empty()) {
      ui.Text(group.Trailing).FontSize(look.metaSize).TextColor(meta).SingleLine();
    }
  });
  return el;
}

gui::El GroupHeader(const Kit& kit, gui::Ui& ui, const ListGroup& group) {
  ListLook look = ListLookOf(kit);
  return HeaderRow(kit, ui, "group-header", group,
                   HeaderLook{.gap = 8,
                              .height = look.headerH,
                              .padX = look.padX,
                              .titleSize = look.titleSize - 1,
                              .metaSize = look.metaSize,
                              .tertiaryMeta = false});
}

gui::El CardGroupHeader(const Kit& kit, gui::Ui& ui, const ListGroup& group) {
  return HeaderRow(kit, ui, "group-header", group,
                   HeaderLook{.gap = 7,
                              .height = 30,
                              .padX = 14,
                              .titleSize = 12,
                              .metaSize = 11,
                              .tertiaryMeta = true});
}

gui::El GroupedListFooter(const Kit& kit, gui::Ui& ui, const std::function<void()>& content) {
  gui::El el = ui.Row("list-footer");
  el.Center()
      .Padding(8, 16)
      .Shrink(0)
      .TextColor(kit.Color("text-secondary"))
      .FontSize(ListLookOf(kit).metaSize);
  el.Children(content);
  return el;
}

gui::El GroupedListRow(const Kit& kit, const RowHandle& row, const ItemListItem& item) {
  return ListRow(kit, row,
                 ListRowSpec{.title = item.Title,
                             .subtitle = item.Subtitle,
                             .mono = item.Monospace,
                             .highlight = item.Highlight,
                             .leading = item.Leading,
                             .trailing = item.Trailing,
                             .first = true});
}

gui::El RunList(const Kit& kit, gui::Ui& ui, ListState& state, ListRun run) {
  state.Begin();
  const size_t rows = run.ids.size();
  state.Bind(run.ids, run.header, run.unchanged);
  if (!run.multi) {
    // Single selection: a cursor off the items lands on a selected item, if one is shown.
    if (state.cur < 0 || size_t(state.cur) >= rows || state.ids[size_t(state.cur)].empty()) {
      state.cur = -1;
      for (const std::string& k : state.sel.keys) {
        if (auto it = state.rowOf.find(k); it != state.rowOf.end()) {
          state.cur = it->second;
          break;
        }
      }
    }
  }
  state.ApplyPendingScroll([&](std::string_view id) -> std::optional<int> {
    auto it = state.rowOf.find(std::string(id));  // NOLINT: one lookup per request
    if (it == state.rowOf.end()) return std::nullopt;
    return it->second;
  });
  ThemeRestore restore = run.cardMode ? WithCardListTheme(kit, ui) : WithListTheme(kit, ui);
  gui::El el = state.BuildList(ui, "desktopkit.list", run.multi, run.text, [&](size_t i) {
    RowHandle h{.ui = ui,
                .row = i,
                .selected = !state.IsHeader(i) && state.sel.Has(state.RowKey(i)),
                .cursor = state.cur == int(i),
                .focused = false};
    run.row(h);
  });
  restore();
  ScrollingIndicator(ui, el);
  el.Role(gui::Role::kList)
      .AccessibleName(run.label)
      .AccessibleState(gui::kStateMultiSelectable, run.multi);
  el.FocusRing(gui::FocusRing{.color = kit.Color("border-focus-ring"), .width = 2, .offset = -2});
  state.ApplyPendingFocus(ui, el);
  if (run.loadedStart < run.loadedEnd) state.ScrubPlaceholders(run.loadedStart, run.loadedEnd);
  state.Settle(el);
  state.Visible(rows, run.abs, run.loadedStart, run.loadedEnd);
  ListContextMenu(kit, ui, el, state, run.menu, state.hoverID);
  return el;
}

gui::El GroupedList(const Kit& kit, gui::Ui& ui, ListState& state, const GroupedListProps& props) {
  // The plan is rebuilt only when the model may have changed; its storage is kept in the state.
  const ModelKey key = ModelKey::Of(props, 1, 0);
  const bool unchanged = key.Same(state.model_);
  if (!unchanged) BuildRowPlan(props, state.row_plan_);
  const RowPlan& plan = state.row_plan_;
  state.VpCommands(props.Viewport);
  const ListLook look = ListLookOf(kit);
  const bool card = !props.Items.empty() && props.Items.front().CardRow;
  gui::El column = ui.Column("grouped-list");
  column.Grow(1).MinHeight(0);
  column.Children([&] {
    ListRun run;
    run.label = props.Label;
    run.ids = plan.ids;
    run.header = [&](size_t i) { return i < plan.kinds.size() && plan.kinds[i] == GlHeader; };
    run.multi = true;
    run.cardMode = card;
    run.menu = props.Menu;
    run.text = [&](size_t i) -> std::string_view {
      if (i >= plan.kinds.size() || plan.kinds[i] != GlItem) return {};
      return props.Items[size_t(plan.items[i])].Title;
    };
    run.row = [&](const RowHandle& h) {
      size_t i = h.row;
      switch (plan.kinds[i]) {
        case GlHeader: {
          const ListGroup& g = props.Groups[size_t(plan.groups[i])];
          card ? CardGroupHeader(kit, ui, g) : GroupHeader(kit, ui, g);
          break;
        }
        case GlPlaceholder:
          ui.Box("placeholder").Height(look.rowH);
          break;
        case GlItem: {
          const ItemListItem& item = props.Items[size_t(plan.items[i])];
          gui::El r = item.CardRow ? L1ListRow(kit, ui, state.menuOpen, h, item)
                                   : GroupedListRow(kit, h, item);
          if (r.Hovered()) state.hoverID = item.ID;
          break;
        }
      }
    };
    run.loadedStart = plan.loadedStart;
    run.loadedEnd = plan.loadedEnd;
    run.abs = [&](size_t i) -> int64_t { return i < plan.abs.size() ? plan.abs[i] : 0; };
    run.unchanged = unchanged;
    gui::El list = RunList(kit, ui, state, std::move(run));
    state.model_ = key;
    list.Grow(1).Padding(gui::Insets{0, 12 + look.cellPadX, 0, look.cellPadX});
    if (look.rowGap > 0) list.Gap(look.rowGap);
    if (props.Footer) GroupedListFooter(kit, ui, props.Footer);
  });
  return column;
}

}  // namespace zuvi::desktopkit
