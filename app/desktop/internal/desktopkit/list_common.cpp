#include "app/desktop/internal/desktopkit/list_common.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace zuvi::desktopkit {
namespace {

bool PlaceholderKey(std::string_view k) { return !k.empty() && k.front() == '\0'; }

}  // namespace

// ---- the view's side ----

std::vector<std::string> ListState::Selection() const {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (id.empty() || !sel.Has(id) || !seen.insert(id).second) continue;
    out.push_back(id);
  }
  for (const std::string& k : sel.keys) {  // std::set: ascending by byte value
    if (!seen.contains(k)) out.push_back(k);
  }
  return out;
}

void ListState::Select(const std::vector<std::string>& select) {
  sel.Clear();
  for (const std::string& id : select) sel.Add(id);
  cur = SelectionRow(select);
  pendingSelection = select;
  prevSel = SelKey();
}

std::optional<std::string> ListState::Clicked() const {
  return clickedB ? std::optional<std::string>(clicked) : std::nullopt;
}

std::optional<std::string> ListState::Activated() const {
  return activatedB ? std::optional<std::string>(activated) : std::nullopt;
}

std::optional<std::vector<std::string>> ListState::DeleteRequested() const {
  return deletedB ? std::optional<std::vector<std::string>>(deleted) : std::nullopt;
}

std::optional<std::pair<std::string, std::vector<std::string>>> ListState::MenuChosen() const {
  if (!menuB) return std::nullopt;
  return std::make_pair(menuPick, menuIDs);
}

void ListState::ScrollTo(std::string_view id) {
  if (id.empty()) return;
  pendingScrollTop = false;
  pendingScrollID = std::string(id);
}

void ListState::ScrollToTop() {
  pendingScrollTop = true;
  pendingScrollID.clear();
}

void ListState::ApplyPendingFocus(gui::Ui& ui, const gui::El& list) {
  if (!std::exchange(pendingFocus, false)) return;
  ui.RequestFocus(list.Id());
}

// ---- the components' side ----

void ListState::Begin() {
  changed = clickedB = activatedB = deletedB = menuB = false;
  clicked.clear();
  activated.clear();
  menuPick.clear();
  hoverID.clear();
  deleted.clear();
  menuIDs.clear();
  nav = move = farEnd = NavNone;
  endReached = false;
  note_first_ = note_last_ = -1;
  if (!started) {
    started = true;
    cur = -1;
    prevSel = SelKey();
  }
}

void ListState::VpCommands(const std::optional<HistoryWindowViewport>& viewport) {
  if (!viewport) return;
  if (viewport->ResetKey != vpReset) {
    vpReset = viewport->ResetKey;
    cur = -1;
    list.ScrollToIndex(0);
  }
  if (viewport->ScrollToTop != vpTop) {
    vpTop = viewport->ScrollToTop;
    list.ScrollToIndex(0);
  }
  if (viewport->Reveal.empty()) {
    vpReveal.clear();
  } else if (viewport->Reveal != vpReveal) {
    vpReveal = viewport->Reveal;
    if (auto it = rowOf.find(vpReveal); it != rowOf.end()) list.ScrollToIndex(size_t(it->second));
  }
}

void ListState::Bind(std::span<const std::string_view> row_ids, std::function<bool(size_t)> header,
                     bool unchanged) {
  // Rows bound without the caller's word may differ from what model_ describes.
  if (!unchanged) model_ = {};
  bool same = unchanged || (row_ids.size() == ids.size() &&
                            std::equal(row_ids.begin(), row_ids.end(), ids.begin()));
  rebound_ = !same;
  if (!same) {
    // The cursor and the range's anchor stay on their items when rows come or go around them
    // (a copy arriving on top): left on their old indices they would name other items, and a
    // click on the row now under the cursor's index would change nothing.
    std::vector<std::string> before = std::move(ids);
    ids.assign(row_ids.begin(), row_ids.end());
    rowOf.clear();
    rowOf.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!ids[i].empty()) rowOf[ids[i]] = int(i);
    }
    const int moved = Renumbered(before, cur);
    anchor_ = Renumbered(before, anchor_);
    if (moved != cur || inGrid_) {
      cur = moved;
      if (cur >= 0) {
        FollowCursor(size_t(cur), false);
      } else {
        list.Deselect();
      }
    }
    // Which rows are headers is read by the virtual list only when the rows change: tell it.
    list.Invalidate();
  }
  inGrid_ = false;
  header_ = std::move(header);
  if (ApplyPendingSelection() && cur >= 0) list.Select(size_t(cur));
}

int ListState::Renumbered(const std::vector<std::string>& before, int at) const {
  if (at < 0 || size_t(at) >= before.size() || before[size_t(at)].empty()) return at;
  auto it = rowOf.find(before[size_t(at)]);
  return it != rowOf.end() ? it->second : -1;
}

void ListState::FollowCursor(size_t row, bool in_grid) {
  if (inGrid_ == in_grid) {
    list.FollowSelected(row);
  } else {
    list.Select(row);
  }
}

void ListState::Bind(const std::vector<std::string>& row_ids, std::function<bool(size_t)> header) {
  std::vector<std::string_view> views(row_ids.begin(), row_ids.end());
  Bind(std::span<const std::string_view>(views), std::move(header));
}

bool ListState::ApplyPendingSelection() {
  if (pendingSelection.empty()) return false;
  cur = SelectionRow(pendingSelection);
  pendingSelection.clear();
  anchor_ = cur;
  return true;
}

void ListState::ApplyPendingScroll(
    const std::function<std::optional<int>(std::string_view)>& lookup) {
  if (pendingScrollTop) {
    pendingScrollTop = false;
    pendingScrollID.clear();
    list.ScrollToIndex(0);
    return;
  }
  if (pendingScrollID.empty()) return;
  if (std::optional<int> row = lookup(pendingScrollID); row && *row >= 0) {
    list.ScrollToIndex(size_t(*row));
  }
  pendingScrollID.clear();
}

void ListState::ScrubPlaceholders(int start, int end) {
  int removed = 0;
  for (auto it = sel.keys.begin(); it != sel.keys.end();) {
    if (PlaceholderKey(*it)) {
      it = sel.keys.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed) ++sel.changes;
  if (cur < 0) return;
  if (cur < start) {
    move = NavEarlier;
    cur = start;
  } else if (cur >= end) {
    move = NavLater;
    cur = end - 1;
  } else {
    return;
  }
  list.Select(size_t(cur));
  if (removed > 0 && size_t(cur) < ids.size() && !ids[size_t(cur)].empty() &&
      !sel.Has(ids[size_t(cur)])) {
    sel.Add(ids[size_t(cur)]);
  }
}

void ListState::Settle(gui::El& el) {
  if (el.Submitted() || el.KeyPressed(gui::KeyCode::kEnter)) Activate(ids);
  if (DeleteKey(el)) {
    std::vector<std::string> s = Selection();
    if (!s.empty()) {
      deleted = std::move(s);
      deletedB = true;
    }
  }
  std::string key = SelKey();
  if (key != prevSel) {
    prevSel = std::move(key);
    changed = true;
  }
}

void ListState::Activate(const std::vector<std::string>& items) {
  if (cur >= 0 && size_t(cur) < items.size() && !items[size_t(cur)].empty()) {
    activated = items[size_t(cur)];
    activatedB = true;
  } else if (cur < 0 && sel.keys.size() == 1 && !PlaceholderKey(*sel.keys.begin())) {
    // The selected item's row has left the items bound (a window of a longer history moved on):
    // Enter still uses the item selected, as Delete does.
    activated = *sel.keys.begin();
    activatedB = true;
  }
}

void ListState::Visible(size_t rows, const std::function<int64_t(size_t)>& map, int start,
                        int end) {
  if (rows == 0) {
    first = 0;
    last = -1;
    return;
  }
  int64_t f = vis_first_, l = vis_last_;
  if (f < 0) {
    // Not known before the rows bound this frame are laid out: no paging on a guess.
    first = last = -1;
    endWas = false;
    return;
  }
  first = map && l >= 0 ? map(size_t(f)) : f;
  last = map && l >= 0 ? map(size_t(l)) : l;
  if (start < end) {
    if (f < start) {
      nav = NavEarlier;
    } else if (l >= end) {
      nav = NavLater;
    }
  }
  bool near = l >= int64_t(rows) - 4;
  endReached = near && !endWas;
  endWas = near;
}

void ListState::GridRange(int anchor, int index) {
  int n = int(grid.ids.size());
  if (anchor < 0 || anchor >= n) anchor = index;
  sel.Clear();
  int lo = std::min(anchor, index), hi = std::max(anchor, index);
  for (int i = std::max(lo, 0); i <= hi && i < n; ++i) sel.Add(grid.ids[size_t(i)]);
}

// ---- internal steps ----

std::string ListState::SelKey() const {
  std::string key;
  bool firstKey = true;
  for (const std::string& k : sel.keys) {
    if (!firstKey) key.push_back('\0');
    key += k;
    firstKey = false;
  }
  return key;
}

int ListState::SelectionRow(const std::vector<std::string>& select) const {
  for (auto it = select.rbegin(); it != select.rend(); ++it) {
    if (auto r = rowOf.find(*it); r != rowOf.end()) return r->second;
  }
  return -1;
}

std::string ListState::RowKey(size_t i) const {
  if (i < ids.size() && !ids[i].empty()) return ids[i];
  std::string k(1, '\0');
  k += "row";
  k += std::to_string(i);
  return k;
}

bool DeleteKey(gui::El& el) { return el.KeyPressed(gui::KeyCode::kDelete, gui::kModNone); }

// ---- highlighting ----

namespace {

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune r = base::DecodeRune(s.substr(i));
    out.push_back(r.rune);
    i += r.size;
  }
  return out;
}

// Byte offsets of each code point of s, and s.size() at the end.
std::vector<size_t> RuneOffsets(std::string_view s) {
  std::vector<size_t> out;
  out.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size();) {
    out.push_back(i);
    i += base::DecodeRune(s.substr(i)).size;
  }
  out.push_back(s.size());
  return out;
}

char32_t Lower(char32_t r) { return char32_t(u_tolower(UChar32(r))); }

HighlightRuns Cut(std::string_view text, const std::vector<bool>& flags) {
  HighlightRuns out;
  if (std::find(flags.begin(), flags.end(), true) == flags.end()) {
    out.runs.emplace_back(text);
    out.matched.push_back(false);
    return out;
  }
  std::vector<size_t> at = RuneOffsets(text);
  size_t start = 0;
  for (size_t i = 1; i <= flags.size(); ++i) {
    if (i == flags.size() || flags[i] != flags[start]) {
      out.runs.emplace_back(text.substr(at[start], at[i] - at[start]));
      out.matched.push_back(flags[start]);
      start = i;
    }
  }
  return out;
}

}  // namespace

HighlightRuns HighlightRunsOf(std::string_view text, std::span<const std::string> terms) {
  // Without a term nothing is marked: the text is not folded (every row does this every frame).
  if (std::all_of(terms.begin(), terms.end(), [](const std::string& t) { return t.empty(); })) {
    return Cut(text, {});
  }
  std::vector<char32_t> lower = Runes(text);
  for (char32_t& r : lower) r = Lower(r);
  std::vector<bool> flags(lower.size(), false);
  for (const std::string& term : terms) {
    std::vector<char32_t> t = Runes(term);
    if (t.empty() || t.size() > lower.size()) continue;
    for (char32_t& r : t) r = Lower(r);
    for (size_t d = 0; d + t.size() <= lower.size(); ++d) {
      if (std::equal(t.begin(), t.end(), lower.begin() + ptrdiff_t(d))) {
        std::fill(flags.begin() + ptrdiff_t(d), flags.begin() + ptrdiff_t(d + t.size()), true);
      }
    }
  }
  return Cut(text, flags);
}

HighlightRuns HighlightRunsFromRanges(std::string_view text,
                                      std::span<const std::pair<int, int>> ranges) {
  std::vector<bool> flags(base::RuneCount(text), false);
  int n = int(flags.size());
  for (auto [start, end] : ranges) {
    start = std::clamp(start, 0, n);
    end = std::clamp(end, 0, n);
    for (int i = start; i < end; ++i) flags[size_t(i)] = true;
  }
  return Cut(text, flags);
}

std::string SingleLineText(std::string_view text) {
  std::string replaced(text);
  for (char& c : replaced) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::string_view trimmed = base::TrimSpace(replaced);
  if (trimmed.empty()) return replaced;
  return std::string(trimmed);
}

}  // namespace zuvi::desktopkit
