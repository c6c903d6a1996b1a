#include "app/desktop/internal/desktopkit/grid_grouped.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/internal/desktopkit/grid_card.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"

namespace zuvi::desktopkit {
namespace {

// How many cards new to the grid a frame builds in the rows beyond the view (the overscan): the
// texts of a card are shaped when it is first built, and a row's worth at once made the frame
// that brought the row near cost twice the others. A row comes into view three frames after it
// comes near at a quick wheel's pace, by when its cards are all there; a row in view is always
// built whole.
constexpr int kCardsAheadPerFrame = 2;

}  // namespace

GridMetrics GridMetricsFor(float size) {
  float s = std::clamp(size, 0.0f, 1.0f);
  return GridMetrics{.minCardW = 148 + 96 * s, .cardH = 154 + 56 * s};
}

int GridColumns(float width, float size) {
  float w = width > 0 ? width : GridMetrics::kAssumedWidth;
  int cols = int(
      std::floor((w + GridMetrics::kGap) / (GridMetricsFor(size).minCardW + GridMetrics::kGap)));
  return std::max(1, cols);
}

GridPlan BuildGridPlan(const GroupedGridProps& props, int cols, GridSel& grid) {
  GridPlan plan;
  const int64_t offset = props.Viewport ? std::max<int64_t>(0, props.Viewport->Offset) : 0;
  const int n = int(props.Items.size());
  auto holes = [&](int64_t count) {
    for (int64_t left = count; left > 0; left -= cols) {
      plan.rows.push_back(
          GgRow{.header = -1, .first = -1, .n = int(std::min<int64_t>(left, cols))});
    }
  };
  if (props.Viewport) holes(offset);
  // The IDs are copied only when they changed (a long grid binds the same items every frame).
  const bool same =
      grid.ids.size() == size_t(n) &&
      std::equal(props.Items.begin(), props.Items.end(), grid.ids.begin(),
                 [](const GridItem& it, const std::string& id) { return it.ID == id; });
  if (!same) {
    grid.ids.clear();
    for (const GridItem& it : props.Items) grid.ids.push_back(it.ID);
  }
  grid.rowOf.assign(size_t(n), -1);
  // Where the leading group's rows began in the last plan; 0 when its start is loaded.
  const bool lead_cut = offset > 0 || props.EarlierUnloaded;
  int lead_phase = 0;
  if (lead_cut) {
    auto first = std::find_if(props.Groups.begin(), props.Groups.end(),
                              [](const ListGroup& g) { return g.Count > 0; });
    const int lead = first == props.Groups.end() ? n : int(std::min<int64_t>(first->Count, n));
    for (int i = 0; i < lead; ++i) {
      if (grid.leadStarts.contains(props.Items[size_t(i)].ID)) {
        lead_phase = i % cols;
        break;
      }
    }
  }
  grid.leadStarts.clear();
  auto cards = [&](int from, int count) {
    const int phase = from == 0 ? lead_phase : 0;
    for (int i = from; i < from + count;) {
      int in_row = std::min(i == from && phase > 0 ? phase : cols, from + count - i);
      for (int k = i; k < i + in_row; ++k) grid.rowOf[size_t(k)] = int(plan.rows.size());
      // A short first row does not start where the others do.
      if (from == 0 && (i > from || phase == 0)) grid.leadStarts.insert(props.Items[size_t(i)].ID);
      plan.rows.push_back(GgRow{.header = -1, .first = i, .n = in_row});
      i += in_row;
    }
  };
  int k = 0;
  for (size_t g = 0; g < props.Groups.size(); ++g) {
    if (props.Groups[g].Count <= 0) continue;
    int d = int(std::min<int64_t>(props.Groups[g].Count, n - k));
    plan.rows.push_back(GgRow{.header = int(g), .first = -1, .n = 0});
    cards(k, d);
    k += d;
  }
  cards(k, n - k);
  if (props.Viewport) {
    plan.loadedEnd = int(plan.rows.size());
    plan.loadedStart = 0;
    while (plan.loadedStart < int(plan.rows.size()) &&
           plan.rows[size_t(plan.loadedStart)].header < 0 &&
           plan.rows[size_t(plan.loadedStart)].first < 0) {
      ++plan.loadedStart;
    }
    holes(props.Viewport->Total - offset - n);
  }
  return plan;
}

std::optional<int> GridKeys(ListState& s, std::span<const gui::KeyPress> keys, int cols, int page) {
  const int n = int(s.grid.ids.size());
  if (n == 0) return std::nullopt;
  if (s.cur < 0) s.cur = -1;
  std::optional<int> scroll;
  for (const gui::KeyPress& k : keys) {
    if (k.key == gui::KeyCode::kA && k.mods == gui::kModCtrl) {
      s.sel.Clear();
      for (const std::string& id : s.grid.ids) s.sel.Add(id);
      continue;
    }
    if (k.key == gui::KeyCode::kEnter && k.mods == gui::kModNone) {
      s.Activate(s.grid.ids);
      continue;
    }
    if (k.mods != gui::kModNone && k.mods != gui::kModShift) continue;
    const bool none = s.cur < 0;
    const int c = none ? 0 : s.cur;
    int to;
    switch (k.key) {
      case gui::KeyCode::kRight:
        to = none ? 0 : c + 1;
        break;
      case gui::KeyCode::kLeft:
        to = c - 1;
        break;
      case gui::KeyCode::kDown:
        to = none ? 0 : c + cols;
        break;
      case gui::KeyCode::kUp:
        to = c - cols;
        break;
      case gui::KeyCode::kPageDown:
        to = none ? 0 : c + std::max(page, cols);
        break;
      case gui::KeyCode::kPageUp:
        to = c - std::max(page, cols);
        break;
      case gui::KeyCode::kHome:
        if (k.mods == gui::kModNone && s.farBefore) {
          s.farEnd = NavEarlier;
          continue;
        }
        to = 0;
        break;
      case gui::KeyCode::kEnd:
        if (k.mods == gui::kModNone && s.farAfter) {
          s.farEnd = NavLater;
          continue;
        }
        to = n - 1;
        break;
      default:
        continue;
    }
    to = std::clamp(to, 0, n - 1);
    if (k.mods == gui::kModShift) {
      s.GridRange(s.grid.anchor, to);
    } else {
      s.sel.Clear();
      s.sel.Add(s.grid.ids[size_t(to)]);
      s.grid.anchor = to;
    }
    s.cur = to;
    scroll = to;
  }
  return scroll;
}

void GridSettle(ListState& s, bool unchanged) {
  if (!unchanged && s.ids != s.grid.ids) s.ids = s.grid.ids;
  std::string key = s.SelKey();
  if (key != s.prevSel) {
    s.prevSel = std::move(key);
    s.changed = true;
  }
}

void VisibleGrid(ListState& s, const std::vector<GgRow>& rows, int64_t offset, int loaded_start,
                 int loaded_end) {
  if (rows.empty()) {
    s.first = 0;
    s.last = -1;
    return;
  }
  const int64_t f = s.vis_first_, l = s.vis_last_;
  if (f < 0) {
    // Not known before the rows bound this frame are laid out (see UpdateVisible).
    s.first = s.last = -1;
    s.endWas = false;
    return;
  }
  s.first = s.last = offset;
  if (l < 0) return;
  for (int64_t r = f; r <= l && r < int64_t(rows.size()); ++r) {
    if (rows[size_t(r)].first >= 0) {
      s.first = offset + rows[size_t(r)].first;
      break;
    }
  }
  for (int64_t r = std::min<int64_t>(l, int64_t(rows.size()) - 1); r >= f; --r) {
    if (rows[size_t(r)].first >= 0) {
      s.last = offset + rows[size_t(r)].first + rows[size_t(r)].n - 1;
      break;
    }
  }
  if (loaded_start < loaded_end) {
    if (f < loaded_start) {
      s.nav = NavEarlier;
    } else if (l >= loaded_end) {
      s.nav = NavLater;
    }
  }
  bool near = l >= int64_t(rows.size()) - 2;
  s.endReached = near && !s.endWas;
  s.endWas = near;
}

gui::El GridGroupHeader(const Kit& kit, gui::Ui& ui, const ListGroup& group) {
  ListLook look = ListLookOf(kit);
  return HeaderRow(kit, ui, "grid-header", group,
                   HeaderLook{.gap = 8,
                              .height = look.headerH,
                              .padX = 0,
                              .titleSize = look.titleSize - 1,
                              .metaSize = look.metaSize,
                              .tertiaryMeta = false});
}

gui::El GroupedGrid(const Kit& kit, gui::Ui& ui, ListState& state, const GroupedGridProps& props) {
  state.Begin();
  const GridMetrics m = GridMetricsFor(props.Size);
  state.grid.cols = GridColumns(state.grid.width, props.Size);
  const int cols = state.grid.cols;
  const int64_t offset = props.Viewport ? std::max<int64_t>(0, props.Viewport->Offset) : 0;
  // The plan, the item IDs and their rows are rebuilt only when the model may have changed.
  const ModelKey key = ModelKey::Of(props, 2, cols);
  const bool unchanged = key.Same(state.model_);
  if (!unchanged) state.grid_plan_ = BuildGridPlan(props, cols, state.grid);
  const GridPlan& plan = state.grid_plan_;

  // Rows are keyed by what they hold, so the virtual list keeps their heights when the grid
  // reflows. The plan changed when the items, groups, columns or window did.
  GridShape shape;
  if (!unchanged) {
    shape = GridShape{.cols = cols,
                      .offset = offset,
                      .total = props.Viewport ? props.Viewport->Total : -1,
                      .items = state.grid.ids.size(),
                      .groups = {}};
    for (const ListGroup& g : props.Groups) shape.groups.emplace_back(g.ID, g.Count);
  }
  const bool reshaped = !unchanged && (shape != state.grid_shape_ || state.ids != state.grid.ids);
  // The current item and the range's anchor stay on their items when items come or go around
  // them (a copy arriving on top, a refreshed window beginning further on), as in the list.
  bool renumbered = false;
  state.rebound_ = reshaped && state.ids != state.grid.ids;
  if (reshaped) {
    state.grid_shape_ = std::move(shape);
    std::vector<std::string> before = std::move(state.ids);
    state.ids = state.grid.ids;
    state.rowOf.clear();
    state.rowOf.reserve(props.Items.size());
    for (size_t i = 0; i < props.Items.size(); ++i) state.rowOf[props.Items[i].ID] = int(i);
    state.list.Invalidate();
    state.cur = state.Renumbered(before, state.cur);
    state.grid.anchor = state.Renumbered(before, state.grid.anchor);
    renumbered = true;
  }
  std::string key_buf;
  auto row_key = [&](size_t r) -> std::string_view {
    key_buf.assign(1, '\0');
    if (r >= plan.rows.size()) return key_buf += std::to_string(r);
    const GgRow& row = plan.rows[r];
    if (row.header >= 0) return key_buf += "h" + props.Groups[size_t(row.header)].ID;
    if (row.first >= 0) return key_buf += "c" + props.Items[size_t(row.first)].ID;
    return key_buf += "hole" + std::to_string(r);
  };
  if (state.ApplyPendingSelection()) renumbered = false;
  const std::string before = state.vpReveal;
  state.VpCommands(props.Viewport);
  if (props.Viewport && !props.Viewport->Reveal.empty() && props.Viewport->Reveal != before) {
    if (auto it = state.rowOf.find(props.Viewport->Reveal); it != state.rowOf.end()) {
      state.list.ScrollToIndex(size_t(state.grid.rowOf[size_t(it->second)]));
    }
  }
  state.ApplyPendingScroll([&](std::string_view id) -> std::optional<int> {
    auto it = state.rowOf.find(std::string(id));
    if (it == state.rowOf.end()) return std::nullopt;
    return state.grid.rowOf[size_t(it->second)];
  });
  const int n = int(props.Items.size());
  if (state.cur >= n) state.cur = n - 1;
  state.grid.hover.clear();

  gui::El column = ui.Column("grouped-grid");
  column.Grow(1).MinHeight(0);
  column.Children([&] {
    std::vector<std::pair<size_t, std::optional<gui::Rect>>> built;
    int ahead = kCardsAheadPerFrame;
    state.grid.building.clear();
    auto header = [&](size_t r) { return r < plan.rows.size() && plan.rows[r].header >= 0; };
    auto draw = [&](size_t r) {
      const GgRow& row = plan.rows[r];
      gui::El el;
      if (row.header >= 0) {
        el = GridGroupHeader(kit, ui, props.Groups[size_t(row.header)]);
      } else {
        el = ui.Row("card-row");
        el.Gap(GridMetrics::kGap).Padding(GridMetrics::kGap / 2, 0);
        el.Children([&] {
          if (row.first < 0) {
            for (int c = 0; c < cols; ++c) {
              ui.Box(gui::Key::Index(c)).Grow(1).Basis(0).MinWidth(0).Height(m.cardH);
            }
            return;
          }
          const bool in_view = state.list.InView(r);
          for (int i = row.first; i < row.first + row.n; ++i) {
            const GridItem& item = props.Items[size_t(i)];
            gui::El box = ui.Box(gui::Key::Item(item.ID));
            box.Grow(1).Basis(0).MinWidth(0);
            // Out of sight, a card new to the grid waits while this frame has built its share:
            // a row coming near is built a few cards a frame, not all of them in one.
            const bool fresh = !state.grid.built.contains(item.ID);
            if (!in_view && fresh && ahead == 0) {
              box.Height(m.cardH);
              continue;
            }
            if (!in_view && fresh) --ahead;
            state.grid.building.insert(item.ID);
            box.Children([&] { GridCard(kit, ui, state, i, m.cardH, item); });
          }
          for (int c = row.n; c < cols; ++c) {
            ui.Box(gui::Key("pad" + std::to_string(c))).Grow(1).Basis(0).MinWidth(0);
          }
        });
      }
      built.emplace_back(r, el.Bounds());
    };
    // The virtual list's own cursor follows the current item's row, so that its plain Up and Down
    // scroll where the grid's keys move. Items renumbered by a change of the items do not scroll.
    if (state.cur >= 0 && size_t(state.grid.rowOf[size_t(state.cur)]) != state.list.selected()) {
      const size_t row = size_t(state.grid.rowOf[size_t(state.cur)]);
      if (renumbered) {
        state.FollowCursor(row, true);
      } else {
        state.list.Select(row);
      }
    }
    // Every row's height is known before it is built: a row the grid has not drawn yet counts at
    // its own height, so a frame builds only the rows that reach the view and its overscan (an
    // estimate below a card row's height built rows it dropped again a frame later).
    const float header_h = ListLookOf(kit).headerH;
    auto height = [&](size_t r) { return header(r) ? header_h : m.cardH + GridMetrics::kGap; };
    // The grid's keys answer Home and End toward far ends; the rows' own list leaves them.
    state.list.SetFarEnds(state.farBefore, state.farAfter);
    gui::El list = state.list.Build(ui, "desktopkit.grid", plan.rows.size(), row_key, draw, {},
                                    header, height);
    ScrollingIndicator(ui, list);
    list.Role(gui::Role::kList)
        .AccessibleName(props.Label)
        .AccessibleState(gui::kStateMultiSelectable, true);
    list.Grow(1).Padding(gui::Insets{0, GridMetrics::kPadX, 0, GridMetrics::kPadX});
    list.FocusRing(
        gui::FocusRing{.color = kit.Color("border-focus-ring"), .width = 2, .offset = -2});
    state.ApplyPendingFocus(ui, list);
    std::optional<gui::Rect> view = list.Bounds();
    if (view) state.grid.width = std::max(0.0f, view->w - 2 * GridMetrics::kPadX);
    if (list.Focused()) {
      // A page is the card rows the view shows whole, at least one.
      const float view_h = view ? view->h : ui.WindowSize().h;
      const int rows = std::max(1, int(view_h / (m.cardH + GridMetrics::kGap)));
      if (std::optional<int> to = GridKeys(state, list.KeyPresses(), cols, rows * cols)) {
        state.list.Select(size_t(state.grid.rowOf[size_t(*to)]));
        ui.RequestFrame();
      }
      if (DeleteKey(list)) {
        std::vector<std::string> sel = state.Selection();
        if (!sel.empty()) {
          state.deleted = std::move(sel);
          state.deletedB = true;
        }
      }
    }
    state.grid.built.swap(state.grid.building);
    state.inGrid_ = true;
    GridSettle(state, unchanged);
    state.model_ = key;
    // Over items bound anew, a group header's last layout may have been another window's.
    if (state.rebound_) {
      std::erase_if(built, [&](const auto& b) { return plan.rows[b.first].first < 0; });
    }
    state.UpdateVisible(built, view, plan.rows.size());
    VisibleGrid(state, plan.rows, offset, plan.loadedStart, plan.loadedEnd);
    ListContextMenu(kit, ui, list, state, props.Menu, state.grid.hover);
    if (props.Footer) GroupedListFooter(kit, ui, props.Footer);
  });
  return column;
}

}  // namespace zuvi::desktopkit
