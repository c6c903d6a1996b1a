// Ui's overlays: popovers, menus, context menus, tooltips and modal dialogs.
#include "gui/overlay.h"

#include <algorithm>
#include <limits>

#include "gui/ui.h"

namespace zuvi::gui {
namespace {

constexpr std::string_view kHoverSinceKey = "gui.tooltip.since";
constexpr int kTooltipZ = 1 << 20;
constexpr int64_t kNotHovered = std::numeric_limits<int64_t>::min() / 2;

// Start of the overlay along an edge of the anchor, for an alignment.
float Along(float anchor_pos, float anchor_len, float len, SideAlign a) {
  switch (a) {
    case SideAlign::kCenter:
      return anchor_pos + (anchor_len - len) / 2;
    case SideAlign::kEnd:
      return anchor_pos + anchor_len - len;
    default:
      return anchor_pos;
  }
}

}  // namespace

Rect PlaceAgainst(const Rect& anchor, Size size, Size window, const Placement& p) {
  const float m = p.margin;
  bool vertical = p.side == Side::kBottom || p.side == Side::kTop;
  // Room on each side of the anchor.
  float below = window.h - m - (anchor.Bottom() + p.gap);
  float above = anchor.y - p.gap - m;
  float right = window.w - m - (anchor.Right() + p.gap);
  float left = anchor.x - p.gap - m;
  Side side = p.side;
  float need = vertical ? size.h : size.w;
  auto room = [&](Side s) {
    switch (s) {
      case Side::kBottom:
        return below;
      case Side::kTop:
        return above;
      case Side::kRight:
        return right;
      default:
        return left;
    }
  };
  auto opposite = [](Side s) {
    switch (s) {
      case Side::kBottom:
        return Side::kTop;
      case Side::kTop:
        return Side::kBottom;
      case Side::kRight:
        return Side::kLeft;
      default:
        return Side::kRight;
    }
  };
  if (room(side) < need && room(opposite(side)) > room(side)) side = opposite(side);

  Rect r{0, 0, size.w, size.h};
  switch (side) {
    case Side::kBottom:
      r.y = anchor.Bottom() + p.gap;
      break;
    case Side::kTop:
      r.y = anchor.y - p.gap - size.h;
      break;
    case Side::kRight:
      r.x = anchor.Right() + p.gap;
      break;
    case Side::kLeft:
      r.x = anchor.x - p.gap - size.w;
      break;
  }
  if (vertical) {
    r.x = Along(anchor.x, anchor.w, size.w, p.align);
  } else {
    r.y = Along(anchor.y, anchor.h, size.h, p.align);
  }
  // Shift inside the window (the far edge first, so an oversized overlay keeps its start).
  r.x = std::max(m, std::min(r.x, window.w - m - size.w));
  r.y = std::max(m, std::min(r.y, window.h - m - size.h));
  return r;
}

El Ui::Popover(Rect anchor, const Placement& placement, Key key) {
  El e = Make(NodeKind::kBox, key, gui::Direction::kColumn);
  e.Overlay();
  const Node* last = LastNode(e.Id());
  Size size = last ? Size{last->geo.w, last->geo.h} : Size{};
  // Under a root painted scaled (a zoomed page), the window holds 1 / scale as much of the
  // page's own coordinates, which the anchor and the overlay are laid out in.
  Size space = window_;
  const Tree& tree = trees_[cur_];
  for (uint32_t parent : parents_) {
    const Transform& t = tree.at(parent).transform;
    if (t.sx > 0) space.w /= t.sx;
    if (t.sy > 0) space.h /= t.sy;
  }
  Rect r = PlaceAgainst(anchor, size, space, placement);
  e.Absolute(r.x, r.y);
  if (!last) {
    // Its size is known after the first layout: show it from the second frame.
    e.Opacity(0);
    scheduler_.RequestFrame();
  } else if (last->geo.window.x != r.x || last->geo.window.y != r.y) {
    scheduler_.RequestFrame();  // its size changed: settle the placement
  }
  return e;
}

El Ui::Menu(Rect anchor, const Placement& placement, Key key) {
  El e = Popover(anchor, placement, key);
  e.FocusGroupColumn().Role(gui::Role::kMenu);
  return e;
}

El Ui::ContextMenu(Point at, Key key) {
  return Menu(Rect{at.x, at.y, 0, 0}, Placement{Side::kBottom, SideAlign::kStart, 0, 8}, key);
}

El Ui::Tooltip(const El& anchor, std::string_view text, const TooltipOptions& options) {
  int64_t& since = states_.Get<int64_t>(anchor.Id(), kHoverSinceKey, kNotHovered);
  if (!anchor.Hovered()) {
    since = kNotHovered;
    return El{};
  }
  if (since == kNotHovered) since = frame_ms_;
  int64_t waited = frame_ms_ - since;
  if (waited < options.delay_ms) {
    scheduler_.RequestFrameAfter(options.delay_ms - waited);
    return El{};
  }
  std::optional<Rect> at = anchor.Bounds();
  if (!at) return El{};
  El tip = Popover(*at, options.placement, Key::Index(int64_t(anchor.Id().value)));
  tip.node().flags |= kFlagNoEscape | kFlagPassThrough;
  tip.Role(gui::Role::kTooltip);
  // Above every other overlay, the popovers opened after it and the toasts included: it names
  // what the pointer rests on, and goes with the pointer.
  tip.ZIndex(kTooltipZ);
  tip.Padding(4, 8).Radius(6).Background(options.background).MaxWidth(320);
  tip.TextColor(options.text_color);
  if (!options.custom_content) tip.Children([&] { Text(text).FontSize(12); });
  return tip;
}

El Ui::Dialog(Key key, const DialogOptions& options) {
  El backdrop = Make(NodeKind::kBox, key, gui::Direction::kColumn);
  backdrop.Overlay(true).Absolute(0, 0, 0, 0).Background(options.backdrop).Center();
  ElementId id = backdrop.Id();
  Push(backdrop.index_);
  El panel = Box("gui.dialog.panel");
  panel.Focusable().FocusRingOff().Role(gui::Role::kDialog).AccessibleState(kStateModal, true);
  Pop();
  if (options.presence) {
    // The backdrop carries the fade (the panel fades with it), the panel its movement.
    PresenceSpec fade = *options.presence, move = *options.presence;
    fade.enter = PresencePose{options.presence->enter.opacity, 0, 0, 1};
    fade.exit = PresencePose{options.presence->exit.opacity, 0, 0, 1};
    move.enter.opacity = move.exit.opacity = 1;
    backdrop.Presence(fade);
    panel.Presence(move);
  }
  auto it = std::find_if(dialogs_.begin(), dialogs_.end(),
                         [&](const OpenDialog& d) { return d.backdrop == id; });
  if (it == dialogs_.end()) {
    // Opening: remember who had focus, and take it inside.
    dialogs_.push_back(OpenDialog{id, focus_.focused(), true});
    focus_.Request(panel.Id());
  } else {
    it->built = true;
  }
  return panel;
}

void Ui::CloseGoneDialogs() {
  for (auto it = dialogs_.begin(); it != dialogs_.end();) {
    if (it->built) {
      it->built = false;
      ++it;
      continue;
    }
    // Closed: focus goes back to the element that opened it, when it is still there.
    if (it->opener) focus_.Request(it->opener);
    it = dialogs_.erase(it);
  }
}

DismissReason El::Dismissed() const {
  const Tree& t = ui_->trees_[ui_->cur_];
  const Node& n = node();
  // The element itself, or the panel of a dialog whose backdrop is the overlay.
  uint32_t overlay = (n.flags & kFlagOverlay) ? index_ : n.parent;
  if (overlay == kNoNode || !(t.at(overlay).flags & kFlagOverlay)) return DismissReason::kNone;
  // A press routed before the overlay existed (the one that opened it) is not outside it.
  if (!ui_->LastNode(t.at(overlay).id)) return DismissReason::kNone;
  if (ui_->router_.Escaped(t.at(overlay).id)) return DismissReason::kEscape;
  if (ui_->router_.PressedOutside(n.id)) return DismissReason::kOutsidePress;
  return DismissReason::kNone;
}

}  // namespace zuvi::gui
