#include "gui/virtual_list.h"

#include <algorithm>

#include "base/text.h"

namespace zuvi::gui {

void VirtualList::Reset(size_t count, const KeyFn& key_of) {
  count_ = count;
  dirty_ = false;
  heights_.assign(count, options_.estimated_height);
  for (size_t i = 0; i < count; ++i) {
    auto it = cache_.find(std::string(key_of(i)));
    if (it != cache_.end()) heights_[i] = it->second;
  }
  // Fenwick tree built in O(n).
  tree_.assign(count + 1, 0);
  for (size_t i = 1; i <= count; ++i) {
    tree_[i] += heights_[i - 1];
    size_t j = i + (i & (~i + 1));
    if (j <= count) tree_[j] += tree_[i];
  }
  if (selected_ && *selected_ >= count) selected_.reset();
  first_ = last_ = 0;
  built_keys_.clear();
  built_ids_.clear();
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
    std::string_view l = label(i);
    if (l.size() >= find_prefix_.size() &&
        base::EqualFoldAscii(l.substr(0, find_prefix_.size()), find_prefix_)) {
      MoveSelection(i);
      return;
    }
  }
}

El VirtualList::Build(Ui& ui, Key key, size_t count, const KeyFn& key_of, const RowFn& row,
                      const LabelFn& label) {
  selection_changed_ = false;
  if (count != count_ || dirty_) Reset(count, key_of);

  // Heights measured in the last layout, cached under the rows' keys.
  for (size_t k = 0; k < built_ids_.size(); ++k) {
    std::optional<Rect> b = ui.BoundsOf(built_ids_[k]);
    if (!b) continue;
    cache_[built_keys_[k]] = b->h;
    size_t i = first_ + k;
    if (i < count && key_of(i) == built_keys_[k]) SetHeight(i, b->h);
  }

  El list = ui.Scroll(key, false);
  list.Focusable();
  std::optional<Rect> bounds = list.Bounds();
  float view_h = bounds ? bounds->h : ui.WindowSize().h;
  if (list.Focused() && count > 0) {
    size_t page = std::max<size_t>(1, size_t(view_h / std::max(1.0f, options_.estimated_height)));
    size_t cur = selected_.value_or(0);
    for (const KeyPress& k : list.KeyPresses()) {
      if (k.mods != kModNone) continue;
      switch (k.key) {
        case KeyCode::kDown:
          cur = selected_ ? std::min(count - 1, cur + 1) : 0;
          break;
        case KeyCode::kUp:
          cur = cur > 0 ? cur - 1 : 0;
          break;
        case KeyCode::kPageDown:
          cur = std::min(count - 1, cur + page);
          break;
        case KeyCode::kPageUp:
          cur = cur > page ? cur - page : 0;
          break;
        case KeyCode::kHome:
          cur = 0;
          break;
        case KeyCode::kEnd:
          cur = count - 1;
          break;
        default:
          continue;
      }
      MoveSelection(cur);
    }
    std::string_view typed = list.TypedText();
    if (!typed.empty()) TypeToFind(typed, ui.FrameTime(), count, label);
  }

  float offset = list.ScrollOffset().y;
  if (scroll_to_ && *scroll_to_ < count) {
    float top = Prefix(*scroll_to_), h = heights_[*scroll_to_];
    if (top < offset) {
      offset = top;
    } else if (top + h > offset + view_h) {
      offset = top + h - view_h;
    }
    if (offset != list.ScrollOffset().y) list.ScrollTo(Point{0, offset});
  }
  scroll_to_.reset();

  first_ = count ? IndexAt(std::max(0.0f, offset - options_.overscan)) : 0;
  last_ = count ? std::min(count, IndexAt(offset + view_h + options_.overscan) + 1) : 0;
  built_keys_.clear();
  built_ids_.clear();
  list.Children([&] {
    ui.Box("gui.list.before").Height(Prefix(first_)).Shrink(0);
    for (size_t i = first_; i < last_; ++i) {
      std::string_view k = key_of(i);
      El r = ui.Box(Key::Item(k));
      r.Shrink(0);
      if (r.Clicked() && selected_ != i) {
        selected_ = i;
        selection_changed_ = true;
        ui.RequestFrame();  // rows drawn before the click show it next frame
      }
      built_keys_.emplace_back(k);
      built_ids_.push_back(r.Id());
      r.Children([&] { row(i); });
    }
    ui.Box("gui.list.after").Height(std::max(0.0f, total_height() - Prefix(last_))).Shrink(0);
  });
  return list;
}

}  // namespace zuvi::gui
