// Ui::Scroll and its helpers: offsets kept as element state, wheel, keys and scroll requests, and
// the overlay thumb.
#include "gui/scroll.h"

#include <algorithm>
#include <limits>

#include "gui/ui.h"

namespace zuvi::gui {
namespace {

constexpr std::string_view kOffsetKey = "gui.scroll";
constexpr std::string_view kMovedKey = "gui.scroll.moved";
constexpr int64_t kNeverMoved = std::numeric_limits<int64_t>::min() / 2;

// The scroll container nearest above node i of tree (i itself excluded), or kNoNode.
uint32_t ScrollAncestor(const Tree& tree, uint32_t i) {
  for (i = tree.at(i).parent; i != kNoNode; i = tree.at(i).parent) {
    if (tree.at(i).flags & (kFlagScrollX | kFlagScrollY)) return i;
  }
  return kNoNode;
}

}  // namespace

El Ui::Scroll(Key key, bool keys) {
  El e = Make(NodeKind::kBox, key, gui::Direction::kColumn);
  Node& n = e.node();
  n.flags |= kFlagScrollY | kFlagClip;
  ElementId id = n.id;
  Point& offset = states_.Get<Point>(id, kOffsetKey);
  int64_t& moved = states_.Get<int64_t>(id, kMovedKey, kNeverMoved);
  const Point before = offset;
  Point wheel = router_.Wheel(id);
  offset.y += wheel.y;
  offset.x += wheel.x;

  const Node* last = LastNode(id);
  if (!last) {
    offset = Point{};
    n.scroll_x = n.scroll_y = 0;
    return e;
  }
  const float view_h = last->geo.h;
  const float max_y = std::max(0.0f, last->geo.content_h - view_h);
  const float max_x = std::max(0.0f, last->geo.content_w - last->geo.w);

  // Keys: all of them when the container itself has focus, or when nothing has focus and the
  // pointer is over it (the innermost such container); paging when focus is inside it.
  bool unfocused = keys && !focus_.focused() && HoveredScroller() == id;
  bool own = focus_.focused() == id || unfocused;
  if (keys && (own || focus_.Within(LastTree(), id))) {
    const float page = std::max(ScrollMetrics::kLineStep, view_h - ScrollMetrics::kPageOverlap);
    for (const KeyPress& k : unfocused ? router_.unfocused_keys() : router_.keys()) {
      bool shift = k.mods == kModShift;
      if (k.mods != kModNone && !shift) continue;
      switch (k.key) {
        case KeyCode::kPageDown:
          offset.y += page;
          break;
        case KeyCode::kPageUp:
          offset.y -= page;
          break;
        case KeyCode::kDown:
          if (own) offset.y += ScrollMetrics::kLineStep;
          break;
        case KeyCode::kUp:
          if (own) offset.y -= ScrollMetrics::kLineStep;
          break;
        case KeyCode::kSpace:
          if (own) offset.y += shift ? -page : page;
          break;
        case KeyCode::kHome:
          if (own) offset.y = 0;
          break;
        case KeyCode::kEnd:
          if (own) offset.y = max_y;
          break;
        default:
          break;
      }
    }
  }

  // Requests from the last frame for elements inside this container.
  const Tree& prev = LastTree();
  uint32_t self = prev.Find(id);
  for (auto it = scroll_into_view_now_.begin(); it != scroll_into_view_now_.end();) {
    uint32_t t = prev.Find(*it);
    if (t == kNoNode || ScrollAncestor(prev, t) != self) {
      ++it;
      continue;
    }
    const Rect& r = prev.at(t).geo.window;
    float top = r.y - last->geo.window.y + last->scroll_y;
    if (top < offset.y) {
      offset.y = top;
    } else if (top + r.h > offset.y + view_h) {
      offset.y = std::min(top, top + r.h - view_h);
    }
    it = scroll_into_view_now_.erase(it);
  }

  offset.y = std::clamp(offset.y, 0.0f, max_y);
  offset.x = (n.flags & kFlagScrollX) ? std::clamp(offset.x, 0.0f, max_x) : 0.0f;
  n.scroll_x = offset.x;
  n.scroll_y = offset.y;
  if (offset.x != before.x || offset.y != before.y) moved = frame_ms_;

  // The thumb: shown while moving, then faded out (hidden at once under reduced motion). Its
  // place is kept also when faded, for a view that shows it itself (El::ScrollbarShown).
  if (max_y > 0) {
    int64_t age = frame_ms_ - moved;
    const int64_t fade = reduced_motion_ ? 0 : ScrollMetrics::kThumbFadeMs;
    Thumb thumb{id, {}, 0};
    if (age < ScrollMetrics::kThumbShowMs + fade) {
      thumb.opacity = age < ScrollMetrics::kThumbShowMs
                          ? 1.0f
                          : 1.0f - float(age - ScrollMetrics::kThumbShowMs) / float(fade);
      thumb.wake_ms = age < ScrollMetrics::kThumbShowMs ? ScrollMetrics::kThumbShowMs - age : 0;
    }
    float inner = view_h - 2 * ScrollMetrics::kThumbInset;
    float len = std::max(ScrollMetrics::kThumbMinLength, inner * view_h / last->geo.content_h);
    len = std::min(len, inner);
    float y = last->geo.window.y + ScrollMetrics::kThumbInset + (inner - len) * (offset.y / max_y);
    float width = theme_.scrollbar_width > 0 ? theme_.scrollbar_width : ScrollMetrics::kThumbWidth;
    float x = last->geo.window.Right() - ScrollMetrics::kThumbInset - width;
    thumb.rect = Rect{x, y, width, len};
    thumbs_.push_back(thumb);
  }
  return e;
}

ElementId Ui::HoveredScroller() {
  if (hovered_scroller_frame_ != frame_number_) {
    hovered_scroller_frame_ = frame_number_;
    hovered_scroller_ = ElementId{};
    const Tree& prev = LastTree();
    if (router_.pointer_inside()) {
      for (uint32_t i = InputRouter::HitTest(prev, router_.pointer()); i != kNoNode;
           i = prev.at(i).parent) {
        if (prev.at(i).flags & (kFlagScrollX | kFlagScrollY)) {
          hovered_scroller_ = prev.at(i).id;
          break;
        }
      }
    }
  }
  return hovered_scroller_;
}

void Ui::SetScrollOffset(uint32_t index, Point offset) {
  Node& n = trees_[cur_].at(index);
  Point& stored = states_.Get<Point>(n.id, kOffsetKey);
  if (stored.x != offset.x || stored.y != offset.y) {
    states_.Get<int64_t>(n.id, kMovedKey, kNeverMoved) = frame_ms_;
  }
  stored = offset;
  n.scroll_x = offset.x;
  n.scroll_y = offset.y;
  scheduler_.RequestFrame();
}

El Ui::EnclosingScroll() {
  const Tree& t = trees_[cur_];
  for (uint32_t i = parents_.empty() ? kNoNode : parents_.back(); i != kNoNode;
       i = t.at(i).parent) {
    if (t.at(i).flags & (kFlagScrollX | kFlagScrollY)) return El(this, i);
  }
  return El();
}

void Ui::ScrollIntoView(ElementId id) {
  if (!id) return;
  if (std::find(scroll_into_view_.begin(), scroll_into_view_.end(), id) ==
      scroll_into_view_.end()) {
    scroll_into_view_.push_back(id);
  }
  scheduler_.RequestFrame();
}

El& El::ScrollbarShown(bool shown) {
  ui_->ForceScrollbar(Id(), shown);
  return *this;
}

void Ui::ForceScrollbar(ElementId scroll, bool shown) {
  for (Thumb& t : thumbs_) {
    if (t.scroll != scroll) continue;
    t.forced = true;
    t.opacity = shown ? 1.0f : 0.0f;
  }
}

void Ui::AddScrollThumbs() {
  bool any = false;
  for (const Thumb& t : thumbs_) {
    any |= t.opacity > 0;
    if (t.forced || t.wake_ms < 0) continue;
    if (t.wake_ms > 0) {
      scheduler_.RequestFrameAfter(t.wake_ms);
    } else {
      scheduler_.RequestAnimationFrame();  // fading
    }
  }
  if (!any) return;
  El layer = Box("gui.scroll_thumbs");
  layer.Absolute(0, 0, 0, 0).ZIndex(std::numeric_limits<int>::max() - 1).PassThrough();
  layer.Children([&] {
    for (const Thumb& t : thumbs_) {
      if (t.opacity <= 0) continue;
      Box(Key::Index(int64_t(t.scroll.value)))
          .Absolute(t.rect.x, t.rect.y)
          .Size(t.rect.w, t.rect.h)
          .Radius(t.rect.w / 2)
          .Background(theme_.scrollbar)
          .Opacity(t.opacity)
          .PassThrough();
    }
  });
}

}  // namespace zuvi::gui
