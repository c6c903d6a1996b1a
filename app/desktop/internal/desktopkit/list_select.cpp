// Keyboard and pointer selection of the kit's lists over the framework's virtual list, and the
// visible range of the last layout.
#include <algorithm>

#include "app/desktop/internal/desktopkit/list_common.h"

namespace zuvi::desktopkit {

std::optional<size_t> ListState::Selectable(int64_t from, int step) const {
  for (int64_t i = from; i >= 0 && i < int64_t(ids.size()); i += step) {
    if (!IsHeader(size_t(i))) return size_t(i);
  }
  return std::nullopt;
}

void ListState::MoveCursor(size_t to, uint8_t mods) {
  cur = int(to);
  list.Select(to);  // keeps the virtual list's cursor with ours and scrolls the row into view
  if (mods & gui::kModCtrl) return;
  if ((mods & gui::kModShift) && anchor_ >= 0 && size_t(anchor_) < ids.size()) {
    size_t lo = std::min(size_t(anchor_), to), hi = std::max(size_t(anchor_), to);
    sel.Clear();
    for (size_t i = lo; i <= hi; ++i) {
      if (!IsHeader(i)) sel.Add(RowKey(i));
    }
    return;
  }
  anchor_ = int(to);
  sel.Clear();
  sel.Add(RowKey(to));
}

void ListState::ClickRow(size_t row, uint8_t mods, bool multi) {
  mods = multi ? mods & (gui::kModShift | gui::kModCtrl) : gui::kModNone;
  if (mods & gui::kModCtrl) {
    cur = int(row);
    anchor_ = cur;
    sel.Toggle(RowKey(row));
    return;
  }
  if ((mods & gui::kModShift) && anchor_ < 0) anchor_ = cur >= 0 ? cur : int(row);
  MoveCursor(row, mods);
}

bool ListState::NavKey(const gui::KeyPress& key, size_t page, bool multi) {
  const uint8_t mods = key.mods & (gui::kModShift | gui::kModCtrl);
  if (key.mods & (gui::kModAlt | gui::kModSuper)) return false;
  if (ids.empty()) return false;
  if (key.key == gui::KeyCode::kA && mods == gui::kModCtrl) {
    sel.Clear();
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!IsHeader(i)) sel.Add(RowKey(i));
    }
    return true;
  }
  if (key.key == gui::KeyCode::kSpace) {
    // Ctrl+Space toggles the cursor row; plain Space does in a multi-selection list.
    if (!(mods == gui::kModCtrl || (mods == gui::kModNone && multi))) return false;
    if (cur < 0 || size_t(cur) >= ids.size() || IsHeader(size_t(cur))) return true;
    if (mods == gui::kModNone && ids[size_t(cur)].empty()) return true;
    sel.Toggle(RowKey(size_t(cur)));
    anchor_ = cur;
    return true;
  }
  // Plain moves are the virtual list's own; the kit adds the Shift and Ctrl forms.
  if (mods == gui::kModNone) return false;
  const int64_t c = cur;
  const int64_t n = int64_t(ids.size());
  std::optional<size_t> to;
  switch (key.key) {
    case gui::KeyCode::kDown:
      to = c < 0 ? Selectable(0, 1) : Selectable(c + 1, 1);
      break;
    case gui::KeyCode::kUp:
      to = c > 0 ? Selectable(c - 1, -1) : std::nullopt;
      break;
    case gui::KeyCode::kHome:
      to = Selectable(0, 1);
      break;
    case gui::KeyCode::kEnd:
      to = Selectable(n - 1, -1);
      break;
    case gui::KeyCode::kPageDown: {
      int64_t t = std::min(n - 1, std::max<int64_t>(c, 0) + int64_t(page));
      to = Selectable(t, 1);
      if (!to) to = Selectable(t, -1);
      break;
    }
    case gui::KeyCode::kPageUp: {
      int64_t t = std::max<int64_t>(0, c - int64_t(page));
      to = Selectable(t, -1);
      if (!to) to = Selectable(t, 1);
      break;
    }
    default:
      return false;
  }
  if (!to) return true;
  if ((mods & gui::kModShift) && anchor_ < 0) anchor_ = c >= 0 ? int(c) : int(*to);
  MoveCursor(*to, mods);
  return true;
}

void ListState::NoteRow(size_t i, const std::optional<gui::Rect>& row,
                        const std::optional<gui::Rect>& view) {
  if (!row || !view) return;
  if (row->y + row->h <= view->y || row->y >= view->y + view->h || row->h <= 0) return;
  if (note_first_ < 0 || int64_t(i) < note_first_) note_first_ = int64_t(i);
  if (int64_t(i) > note_last_) note_last_ = int64_t(i);
}

void ListState::UpdateVisible(const std::vector<std::pair<size_t, std::optional<gui::Rect>>>& built,
                              const std::optional<gui::Rect>& view, size_t rows) {
  for (const auto& [i, r] : built) NoteRow(i, r, view);
  if (note_last_ >= 0) {
    vis_first_ = note_first_;
    vis_last_ = note_last_;
  } else if (!view || rows == 0) {
    vis_first_ = 0;
    vis_last_ = -1;
  } else if (rebound_) {
    vis_first_ = vis_last_ = -1;
  } else {
    // None of the rows built this frame was laid out before (a jump): keep the last range.
    vis_last_ = std::min<int64_t>(vis_last_, int64_t(rows) - 1);
    vis_first_ = std::min(vis_first_, std::max<int64_t>(vis_last_, 0));
  }
}

gui::El ListState::BuildList(gui::Ui& ui, gui::Key key, bool multi,
                             const std::function<std::string_view(size_t)>& label,
                             const std::function<void(size_t)>& row) {
  // The virtual list's cursor follows ours when a request moved ours (Select, a viewport reset).
  if (cur >= 0 && size_t(cur) < ids.size() && list.selected() != size_t(cur)) {
    list.Select(size_t(cur));
  }
  std::vector<std::pair<size_t, std::optional<gui::Rect>>> built;
  auto key_of = [&](size_t i) -> std::string_view {
    if (i < ids.size() && !ids[i].empty()) return ids[i];
    row_key_ = RowKey(i);
    return row_key_;
  };
  auto draw = [&](size_t i) {
    gui::El cell = ui.Box("desktopkit.row");
    // Item rows are the list's items, named by their label; headers and placeholders are not.
    if (i < ids.size() && !ids[i].empty() && !IsHeader(i)) {
      cell.Role(gui::Role::kListItem).Selected(sel.Has(ids[i]));
      if (label) cell.AccessibleName(label(i));
    }
    cell.Children([&] { row(i); });
    built.emplace_back(i, cell.Bounds());
  };
  auto header = [&](size_t i) { return IsHeader(i); };
  // The framework list fills the rows of our selection (not only its cursor's) as selected.
  list.SetSelectedFill([this](size_t i) { return i < ids.size() && sel.Has(RowKey(i)); });
  list.SetFarEnds(farBefore, farAfter);
  gui::El el = list.Build(ui, key, ids.size(), key_of, draw, label, header);
  switch (list.FarEndAsked()) {
    case gui::VirtualList::FarEnd::kFirst:
      farEnd = NavEarlier;
      break;
    case gui::VirtualList::FarEnd::kLast:
      farEnd = NavLater;
      break;
    case gui::VirtualList::FarEnd::kNone:
      break;
  }

  if (std::optional<size_t> clicked = list.clicked(); clicked && *clicked < ids.size()) {
    ClickRow(*clicked, list.click_mods(), multi);
  } else if (list.selection_changed() && list.selected() && *list.selected() < ids.size()) {
    // A plain key or type-to-find moved the virtual list's cursor: select only that row.
    size_t to = *list.selected();
    cur = int(to);
    anchor_ = cur;
    sel.Clear();
    sel.Add(RowKey(to));
  }
  if (el.Focused()) {
    std::optional<gui::Rect> view = el.Bounds();
    size_t page = std::max<size_t>(1, size_t((view ? view->h : ui.WindowSize().h) / 60));
    bool used = false;
    for (const gui::KeyPress& k : el.KeyPresses()) used |= NavKey(k, page, multi);
    if (used) ui.RequestFrame();
  }
  if (!multi) {
    // A single-selection list: the selection mirrors the cursor.
    sel.Clear();
    if (cur >= 0 && size_t(cur) < ids.size() && !ids[size_t(cur)].empty())
      sel.Add(ids[size_t(cur)]);
  }

  // A header's key is its row number: over rows bound anew, its last layout was another row's.
  if (rebound_) std::erase_if(built, [&](const auto& b) { return ids[b.first].empty(); });
  UpdateVisible(built, el.Bounds(), ids.size());
  return el;
}

}  // namespace zuvi::desktopkit
