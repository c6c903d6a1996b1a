#include "gui/virtual_list.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace zuvi::gui {

std::optional<size_t> VirtualList::Reset(size_t count, const KeyFn& key_of,
                                         const HeaderFn& is_header, const HeightFn& estimate) {
  count_ = count;
  dirty_ = false;
  heights_.assign(count, options_.estimated_height);
  headers_.clear();
  std::optional<size_t> anchor;
  for (size_t i = 0; i < count; ++i) {
    std::string_view k = key_of(i);
    auto it = cache_.find(std::string(k));
    if (it != cache_.end()) {
      heights_[i] = it->second;
    } else if (estimate) {
      heights_[i] = estimate(i);
    }
    if (has_anchor_ && !anchor && k == anchor_key_) anchor = i;
    if (!focus_key_.empty() && k == focus_key_) focus_index_ = i;
    if (is_header && is_header(i)) headers_.push_back(i);
  }
  // Fenwick tree built in O(n).
  tree_.assign(count + 1, 0);
  for (size_t i = 1; i <= count; ++i) {
    tree_[i] += heights_[i - 1];
    size_t j = i + (i & (~i + 1));
    if (j <= count) tree_[j] += tree_[i];
  }
  if (selected_ && (*selected_ >= count || IsHeader(*selected_))) selected_.reset();
  first_ = last_ = 0;
  built_keys_.clear();
  built_ids_.clear();
  built_rows_.clear();
  return anchor;
}

bool VirtualList::MeasureBuilt(Ui& ui, size_t count, const KeyFn& key_of) {
  // Heights measured in the last layout, cached under the rows' keys (before a reset reads them).
  bool reset = count != count_ || dirty_;
  for (size_t k = 0; k < built_ids_.size(); ++k) {
    std::optional<Rect> b = ui.BoundsOf(built_ids_[k]);
    if (!b) continue;
    cache_[built_keys_[k]] = b->h;
    size_t i = built_rows_[k];
    if (!reset && i < count && key_of(i) == built_keys_[k]) SetHeight(i, b->h);
  }
  return reset;
}

void VirtualList::ChooseRange(float offset, float view_h, size_t count) {
  first_ = count ? IndexAt(std::max(0.0f, offset - options_.overscan)) : 0;
  last_ = count ? std::min(count, IndexAt(offset + view_h + options_.overscan) + 1) : 0;
}

void VirtualList::NoteBuilt(std::string_view key, const El& row, size_t i) {
  built_keys_.emplace_back(key);
  built_ids_.push_back(row.Id());
  built_rows_.push_back(i);
}

bool VirtualList::InView(size_t i) const {
  if (i >= heights_.size()) return false;
  const float top = Prefix(i);
  return top < view_bottom_ && top + heights_[i] > view_top_;
}

bool VirtualList::IsHeader(size_t index) const {
  return std::binary_search(headers_.begin(), headers_.end(), index);
}

std::optional<size_t> VirtualList::Selectable(size_t from, int step) const {
  for (size_t i = from; i < count_; i += size_t(step)) {  // wraps past 0 to a huge index: stops
    if (!IsHeader(i)) return i;
  }
  return std::nullopt;
}

std::optional<size_t> VirtualList::HeaderAbove(size_t i) const {
  auto it = std::upper_bound(headers_.begin(), headers_.end(), i);
  if (it == headers_.begin()) return std::nullopt;
  return *(it - 1);
}

void VirtualList::SetHeight(size_t i, float h) {
  float delta = h - heights_[i];
  if (delta == 0) return;
  heights_[i] = h;
  for (size_t j = i + 1; j < tree_.size(); j += j & (~j + 1)) tree_[j] += delta;
}

float VirtualList::Prefix(size_t n) const {
  float sum = 0;
  for (size_t j = std::min(n, heights_.size()); j > 0; j -= j & (~j + 1)) sum += tree_[j];
  return sum;
}

size_t VirtualList::IndexAt(float y) const {
  if (heights_.empty()) return 0;
  // Fenwick descent: the largest n whose prefix sum stays <= y is the row covering y.
  size_t pos = 0;
  size_t step = 1;
  while (step * 2 <= heights_.size()) step *= 2;
  for (; step > 0; step /= 2) {
    if (pos + step <= heights_.size() && tree_[pos + step] <= y) {
      pos += step;
      y -= tree_[pos];
    }
  }
  return std::min(pos, heights_.size() - 1);
}

void VirtualList::Select(size_t index) {
  if (index >= count_ && !dirty_) return;
  MoveSelection(index);
}

void VirtualList::MoveSelection(size_t to) {
  if (selected_ != to) selection_changed_ = true;
  selected_ = to;
  scroll_to_ = to;
}

void VirtualList::TypeToFind(std::string_view typed, int64_t now_ms, size_t count,
                             const LabelFn& label) {
  if (!label || count == 0) return;
  bool fresh = find_prefix_.empty() || now_ms - find_last_ms_ > options_.find_reset_ms;
  if (fresh) find_prefix_.clear();
  find_prefix_ += typed;
  find_last_ms_ = now_ms;
  // A new prefix looks past the selection; a longer one may stay on it.
  size_t start = selected_ ? (*selected_ + (fresh ? 1 : 0)) % count : 0;
  for (size_t k = 0; k < count; ++k) {
    size_t i = (start + k) % count;
    if (IsHeader(i)) continue;
    std::string_view l = label(i);
    if (l.size() >= find_prefix_.size() &&
        base::EqualFoldAscii(l.substr(0, find_prefix_.size()), find_prefix_)) {
      MoveSelection(i);
      return;
    }
  }
}

void VirtualList::HandleKeys(El& list, size_t count, float view_h, const LabelFn& label,
                             int64_t now_ms) {
  size_t page = std::max<size_t>(1, size_t(view_h / std::max(1.0f, options_.estimated_height)));
  for (const KeyPress& k : list.KeyPresses()) {
    if (k.mods != kModNone) continue;
    size_t cur = selected_.value_or(0);
    std::optional<size_t> to;
    switch (k.key) {
      case KeyCode::kDown:
        to = selected_ ? Selectable(cur + 1, 1) : Selectable(0, 1);
        break;
      case KeyCode::kUp:
        to = cur > 0 ? Selectable(cur - 1, -1) : std::nullopt;
        break;
      case KeyCode::kPageDown: {
        size_t t = std::min(count - 1, cur + page);
        to = Selectable(t, 1);
        if (!to) to = Selectable(t, -1);
        break;
      }
      case KeyCode::kPageUp: {
        size_t t = cur > page ? cur - page : 0;
        to = Selectable(t, -1);
        if (!to) to = Selectable(t, 1);
        break;
      }
      case KeyCode::kHome:
        if (far_before_) {
          far_end_asked_ = FarEnd::kFirst;
          continue;
        }
        to = Selectable(0, 1);
        break;
      case KeyCode::kEnd:
        if (far_after_) {
          far_end_asked_ = FarEnd::kLast;
          continue;
        }
        to = Selectable(count - 1, -1);
        break;
      default:
        continue;
    }
    if (to) MoveSelection(*to);
  }
  std::string_view typed = list.TypedText();
  if (!typed.empty()) TypeToFind(typed, now_ms, count, label);
}

El VirtualList::Build(Ui& ui, Key key, size_t count, const KeyFn& key_of, const RowFn& row,
                      const LabelFn& label, const HeaderFn& is_header, const HeightFn& estimate) {
  selection_changed_ = false;
  clicked_.reset();
  click_mods_ = kModNone;
  far_end_asked_ = FarEnd::kNone;
  bool reset = MeasureBuilt(ui, count, key_of);
  // The row the user was looking at, found again by its key when the rows changed.
  std::optional<size_t> anchor;
  if (reset) {
    anchor = Reset(count, key_of, is_header, estimate);
  } else if (has_anchor_ && anchor_index_ < count) {
    anchor = anchor_index_;
  }

  El list = ui.Scroll(key, false);
  list.Focusable();
  std::optional<Rect> bounds = list.Bounds();
  float view_h = bounds ? bounds->h : ui.WindowSize().h;
  if (list.Focused() && count > 0) HandleKeys(list, count, view_h, label, ui.FrameTime());

  float offset = list.ScrollOffset().y;
  // A list built again after frames without it (its page was away) has a new scroll element:
  // the view starts where the user left it, not at the top.
  if (!bounds && anchor && last_offset_ > 0 && offset == 0) {
    offset = last_offset_;
    list.ScrollTo(Point{0, offset});
  }
  // Scroll anchoring: heights above the anchor changed by as much as the anchor moved.
  if (anchor && (last_offset_ > 0 || built_earlier_unloaded_)) {
    float moved = Prefix(*anchor) + anchor_delta_ - last_offset_;
    if (std::fabs(moved) > 0.01f) {
      offset = std::max(0.0f, offset + moved);
      list.ScrollTo(Point{0, offset});
    }
  }
  built_earlier_unloaded_ = earlier_unloaded_;
  if (scroll_to_ && *scroll_to_ < count) {
    float top = Prefix(*scroll_to_), h = heights_[*scroll_to_];
    // Under a pinned header the row is hidden: keep it below the header of its section.
    float cover = 0;
    if (std::optional<size_t> hd = HeaderAbove(*scroll_to_); hd && *hd != *scroll_to_) {
      cover = heights_[*hd];
    }
    if (top - cover < offset) {
      offset = std::max(0.0f, top - cover);
    } else if (top + h > offset + view_h) {
      offset = top + h - view_h;
    }
    if (offset != list.ScrollOffset().y) list.ScrollTo(Point{0, offset});
    // Asked before the view or the row had been measured: again next frame, on real heights.
    if (!bounds || !cache_.contains(std::string(key_of(*scroll_to_)))) {
      ui.RequestFrame();
    } else {
      scroll_to_.reset();
    }
  } else {
    scroll_to_.reset();
  }

  ChooseRange(offset, view_h, count);
  view_top_ = offset;
  view_bottom_ = offset + view_h;

  // The header of the section at the top of the view, when its own place has scrolled past.
  pinned_.reset();
  float pinned_y = 0;
  if (count && !headers_.empty()) {
    std::optional<size_t> h = HeaderAbove(IndexAt(offset));
    if (h && Prefix(*h) < offset) {
      pinned_ = h;
      pinned_y = offset;
      auto next = std::upper_bound(headers_.begin(), headers_.end(), *h);
      if (next != headers_.end()) pinned_y = std::min(pinned_y, Prefix(*next) - heights_[*h]);
    }
  }

  built_keys_.clear();
  built_ids_.clear();
  built_rows_.clear();
  const ListTheme lt = ui.theme().list;
  auto build_row = [&](size_t i) {
    std::string_view k = key_of(i);
    El r = ui.Box(Key::Item(k));
    r.Shrink(0);
    if (r.Clicked() && !IsHeader(i)) {
      clicked_ = i;
      click_mods_ = r.ClickMods();
      if (selected_ != i) {
        selected_ = i;
        selection_changed_ = true;
        ui.RequestFrame();  // rows drawn before the click show it next frame
      }
    }
    NoteBuilt(k, r, i);
    if (!IsHeader(i)) {
      bool sel = fill_selected_ ? fill_selected_(i) : selected_ == i;
      Color fill = sel ? lt.selected : r.Hovered() ? lt.hover : Color{};
      if (fill.a != 0) r.Background(fill).Radius(lt.radius);
      if (sel && lt.selected_text.a != 0) r.TextColor(lt.selected_text);
    }
    r.Children([&] { row(i); });
    return r;
  };
  // A pinned header whose own place is above the built rows is built first, in the flow (so it
  // is measured like any row), taking its height from the space before the rows.
  const bool detached = pinned_ && *pinned_ < first_;
  const float before = Prefix(first_) - (detached ? heights_[*pinned_] : 0.0f);
  list.Children([&] {
    ui.Box("gui.list.before").Height(before).Shrink(0);
    if (detached) build_row(*pinned_).Translate(0, pinned_y - before).ZIndex(1);
    for (size_t i = first_; i < last_; ++i) {
      El r = build_row(i);
      if (pinned_ == i) r.Translate(0, pinned_y - Prefix(i)).ZIndex(1);
    }
    ui.Box("gui.list.after").Height(std::max(0.0f, total_height() - Prefix(last_))).Shrink(0);
  });

  if (count) {
    // A header names a place, not a row (the first row's section stays first when rows arrive
    // above it): the view follows the row below it.
    anchor_index_ = IndexAt(offset);
    if (IsHeader(anchor_index_))
      anchor_index_ = Selectable(anchor_index_, 1).value_or(anchor_index_);
    anchor_key_.assign(key_of(anchor_index_));
    anchor_delta_ = offset - Prefix(anchor_index_);
    has_anchor_ = true;
  } else {
    has_anchor_ = false;
  }
  last_offset_ = offset;
  return list;
}

El VirtualList::BuildInScroll(Ui& ui, Key key, size_t count, const KeyFn& key_of,
                              const RowFn& row) {
  selection_changed_ = false;
  std::optional<size_t> anchor;
  if (MeasureBuilt(ui, count, key_of)) {
    anchor = Reset(count, key_of, {}, {});
  } else if (has_anchor_ && anchor_index_ < count) {
    anchor = anchor_index_;
  }
  std::optional<size_t> focus_row;
  if (!focus_key_.empty() && focus_index_ < count && key_of(focus_index_) == focus_key_) {
    focus_row = focus_index_;
  }

  El outer = ui.EnclosingScroll();
  El list = ui.Column(key);
  // What the container showed in the last layout, in list coordinates, moved by as much as the
  // container has scrolled since (its offset for this frame is already set).
  const std::optional<Rect> bounds = list.Bounds();
  Rect shown{0, 0, ui.WindowSize().w, ui.WindowSize().h};
  float scrolled = 0;
  if (outer) {
    if (std::optional<Rect> ob = outer.Bounds()) shown = ob->Intersect(shown);
    const Tree& prev = ui.LastTree();
    if (uint32_t n = prev.Find(outer.Id()); n != kNoNode) {
      scrolled = outer.ScrollOffset().y - prev.at(n).scroll_y;
    }
  }
  float offset = bounds ? shown.y - bounds->y + scrolled : 0;
  const float view_h = shown.h;
  if (!bounds) ui.RequestFrame();  // placed from the next frame on
  auto scroll_by = [&](float delta) {
    if (!outer) return;
    Point at = outer.ScrollOffset();
    float to = std::max(0.0f, at.y + delta);
    outer.ScrollTo(Point{at.x, to});
    offset += to - at.y;
  };

  // Scroll anchoring, as Build does, by moving the container.
  if (anchor && last_offset_ > 0) {
    float moved = Prefix(*anchor) + anchor_delta_ - last_offset_;
    if (std::fabs(moved) > 0.01f) scroll_by(moved);
  }
  if (scroll_to_ && *scroll_to_ < count && outer) {
    float top = Prefix(*scroll_to_), h = heights_[*scroll_to_];
    if (top < offset) {
      scroll_by(top - offset);
    } else if (top + h > offset + view_h) {
      scroll_by(std::min(top, top + h - view_h) - offset);
    }
    if (!bounds || !cache_.contains(std::string(key_of(*scroll_to_)))) {
      ui.RequestFrame();  // again on real heights
    } else {
      scroll_to_.reset();
    }
  } else {
    scroll_to_.reset();
  }
  ChooseRange(offset, view_h, count);

  // Rows built besides the range: the ends, where Tab enters the list, and the focused row with
  // its neighbours, where Tab goes next.
  std::vector<size_t> extra;
  auto also = [&](size_t i) {
    if (i < count && (i < first_ || i >= last_)) extra.push_back(i);
  };
  if (count) {
    also(0);
    also(count - 1);
  }
  if (focus_row) {
    if (*focus_row > 0) also(*focus_row - 1);
    also(*focus_row);
    also(*focus_row + 1);
  }
  if (scroll_to_) also(*scroll_to_);
  std::sort(extra.begin(), extra.end());
  extra.erase(std::unique(extra.begin(), extra.end()), extra.end());

  built_keys_.clear();
  built_ids_.clear();
  built_rows_.clear();
  std::string focus_key;
  size_t focus_index = 0;
  list.Children([&] {
    size_t placed = 0;  // rows before this one have their place
    int64_t gaps = 0;
    auto skip_to = [&](size_t i) {
      if (i <= placed) return;
      ui.Box(Key::Index(gaps++)).Height(Prefix(i) - Prefix(placed)).Shrink(0);
      placed = i;
    };
    auto build_row = [&](size_t i) {
      skip_to(i);
      std::string_view k = key_of(i);
      El r = ui.Box(Key::Item(k));
      r.Shrink(0);
      NoteBuilt(k, r, i);
      if (r.FocusWithin()) {
        focus_key.assign(k);
        focus_index = i;
      }
      r.Children([&] { row(i); });
      placed = i + 1;
    };
    auto next_extra = extra.begin();
    auto extras_before = [&](size_t end) {
      for (; next_extra != extra.end() && *next_extra < end; ++next_extra) build_row(*next_extra);
    };
    extras_before(first_);
    for (size_t i = first_; i < last_; ++i) build_row(i);
    extras_before(count);
    skip_to(count);
  });

  // A focus the keyboard moved here is brought into view, which also builds what Tab reaches next.
  focus_key_ = std::move(focus_key);
  focus_index_ = focus_index;
  ElementId focused = focus_key_.empty() ? ElementId{} : ui.FocusedId();
  // Rows measured on the way there can move it again: it is asked for until it shows, for a few
  // frames at most (it may be taller than the view).
  if (focused != focused_) reveal_frames_ = focused && ui.FocusVisibleForPaint() ? 4 : 0;
  focused_ = focused;
  if (reveal_frames_ > 0) {
    std::optional<Rect> at = ui.BoundsOf(focused);
    bool inside = at && at->y >= shown.y - 0.5f && at->Bottom() <= shown.Bottom() + 0.5f;
    --reveal_frames_;
    if (inside) {
      reveal_frames_ = 0;
    } else {
      ui.ScrollIntoView(focused);
    }
  }

  if (count) {
    anchor_index_ = IndexAt(std::max(0.0f, offset));
    anchor_key_.assign(key_of(anchor_index_));
    anchor_delta_ = offset - Prefix(anchor_index_);
    has_anchor_ = true;
  } else {
    has_anchor_ = false;
  }
  last_offset_ = offset;
  return list;
}

}  // namespace zuvi::gui
