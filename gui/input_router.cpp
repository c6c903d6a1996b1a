#include "gui/input_router.h"

#include <algorithm>
#include <cmath>

namespace zuvi::gui {
namespace {

// The overlay painted last that takes Escape, or kNoNode. Tooltips and the like do not, nor
// does a layer the pointer passes through (a toast layer over the whole window): it is nothing
// the user opened and could close, and would keep Escape from the popover under it.
uint32_t TopmostEscapeOverlay(const Tree& tree) {
  const auto& order = tree.paint_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if ((tree.at(*it).flags & (kFlagOverlay | kFlagNoEscape | kFlagPassThrough)) == kFlagOverlay) {
      return *it;
    }
  }
  return kNoNode;
}

bool InsideDisabled(const Tree& tree, uint32_t i) {
  for (; i != kNoNode; i = tree.at(i).parent) {
    if (tree.at(i).flags & kFlagDisabled) return true;
  }
  return false;
}

}  // namespace

bool InputRouter::Contains(const std::vector<ElementId>& v, ElementId id) {
  return id && std::find(v.begin(), v.end(), id) != v.end();
}

uint32_t InputRouter::HitTest(const Tree& tree, Point p) {
  const auto& order = tree.paint_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Node& n = tree.at(*it);
    if (n.flags & kFlagPassThrough) continue;
    if (n.geo.clip.Contains(p) && n.geo.screen.Contains(p)) return *it;
  }
  return kNoNode;
}

uint32_t InputRouter::Target(const Tree& tree, Point p, uint32_t flags) {
  for (uint32_t i = HitTest(tree, p); i != kNoNode; i = tree.at(i).parent) {
    if (tree.at(i).flags & flags) return i;
  }
  return kNoNode;
}

void InputRouter::Process(const Tree& prev, std::span<const InputEvent> events, FocusManager& focus,
                          std::span<const KeyChord> shortcuts) {
  clicked_.clear();
  click_mods_ = kModNone;
  press_began_.clear();
  pressed_anywhere_ = false;
  press_chain_.clear();
  double_clicked_.clear();
  secondary_clicked_.clear();
  context_chain_.clear();
  wheel_.clear();
  shortcut_hits_.clear();
  shortcut_typed_.clear();
  keys_.clear();
  unfocused_keys_.clear();
  text_.clear();
  focus_input_.clear();
  escape_target_ = ElementId{};

  for (const InputEvent& e : events) {
    switch (e.type) {
      case InputEvent::Type::kPointerMove:
        pointer_ = e.pos;
        inside_ = true;
        break;
      case InputEvent::Type::kPointerLeave:
        inside_ = false;
        break;
      case InputEvent::Type::kPointerDown: {
        pointer_ = e.pos;
        inside_ = true;
        pressed_anywhere_ = true;
        press_chain_.clear();
        for (uint32_t i = HitTest(prev, e.pos); i != kNoNode; i = prev.at(i).parent) {
          press_chain_.push_back(prev.at(i).id);
        }
        uint32_t target = Target(prev, e.pos, kFlagClickable | kFlagFocusable);
        bool inert = target != kNoNode && InsideDisabled(prev, target);
        if (e.button == PointerButton::kLeft) {
          // A pointer press moves focus to the focusable element pressed, or clears it.
          uint32_t f = Target(prev, e.pos, kFlagFocusable);
          held_ = f != kNoNode && !InsideDisabled(prev, f) ? prev.at(f).id : ElementId{};
          bool keep = false;
          for (uint32_t i = HitTest(prev, e.pos); i != kNoNode && !keep; i = prev.at(i).parent) {
            keep = prev.at(i).flags & kFlagKeepsFocus;
          }
          if (!keep) focus.Set(held_, false, prev);
          if (held_) press_began_.push_back(held_);
          pressed_ = target != kNoNode && !inert && (prev.at(target).flags & kFlagClickable)
                         ? prev.at(target).id
                         : ElementId{};
          press_pos_ = e.pos;
        } else if (e.button == PointerButton::kRight) {
          uint32_t t = Target(prev, e.pos, kFlagClickable);
          secondary_pressed_ =
              t != kNoNode && !InsideDisabled(prev, t) ? prev.at(t).id : ElementId{};
        }
        break;
      }
      case InputEvent::Type::kPointerUp: {
        pointer_ = e.pos;
        if (e.button == PointerButton::kLeft) {
          uint32_t target = Target(prev, e.pos, kFlagClickable);
          if (pressed_ && target != kNoNode && prev.at(target).id == pressed_) {
            clicked_.push_back(pressed_);
            click_mods_ = e.mods;
            float dx = e.pos.x - last_click_pos_.x, dy = e.pos.y - last_click_pos_.y;
            if (last_click_ == pressed_ && e.time_ms - last_click_ms_ <= kDoubleClickMs &&
                std::hypot(dx, dy) <= kDoubleClickSlop) {
              double_clicked_.push_back(pressed_);
              last_click_ = ElementId{};  // a third click starts a new pair
            } else {
              last_click_ = pressed_;
              last_click_ms_ = e.time_ms;
              last_click_pos_ = e.pos;
            }
          }
          pressed_ = ElementId{};
          held_ = ElementId{};
        } else if (e.button == PointerButton::kRight) {
          uint32_t t = Target(prev, e.pos, kFlagClickable);
          if (secondary_pressed_ && t != kNoNode && prev.at(t).id == secondary_pressed_) {
            secondary_clicked_.push_back(secondary_pressed_);
          }
          context_chain_.clear();
          for (uint32_t i = HitTest(prev, e.pos); i != kNoNode; i = prev.at(i).parent) {
            if (!InsideDisabled(prev, i)) context_chain_.push_back(prev.at(i).id);
          }
          context_at_ = e.pos;
          secondary_pressed_ = ElementId{};
        }
        break;
      }
      case InputEvent::Type::kWheel: {
        uint32_t t = Target(prev, e.pos, kFlagScrollX | kFlagScrollY | kFlagWheel);
        if (t == kNoNode) break;
        ElementId id = prev.at(t).id;
        auto it = std::find_if(wheel_.begin(), wheel_.end(),
                               [&](const auto& w) { return w.first == id; });
        if (it == wheel_.end()) {
          wheel_.emplace_back(id, e.wheel);
        } else {
          it->second.x += e.wheel.x;
          it->second.y += e.wheel.y;
        }
        break;
      }
      case InputEvent::Type::kKeyDown:
      case InputEvent::Type::kKeyUp:
        Key(prev, e, focus, shortcuts);
        break;
      case InputEvent::Type::kText:
        if (focus.focused()) {
          text_ += e.text;
          focus_input_.push_back(
              FocusInput{FocusInput::Type::kText, {}, e.text, 0, focus.focused()});
        }
        break;
      case InputEvent::Type::kTextEditing:
        if (focus.focused()) {
          focus_input_.push_back(FocusInput{
              FocusInput::Type::kComposition, {}, e.text, e.edit_cursor, focus.focused()});
        }
        break;
    }
  }

  hovered_.clear();
  if (inside_) {
    for (uint32_t i = HitTest(prev, pointer_); i != kNoNode; i = prev.at(i).parent) {
      hovered_.push_back(prev.at(i).id);
    }
  }
}

void InputRouter::Key(const Tree& prev, const InputEvent& e, FocusManager& focus,
                      std::span<const KeyChord> shortcuts) {
  ElementId focused = focus.focused();
  uint32_t fnode = focused ? prev.Find(focused) : kNoNode;
  bool activatable =
      fnode != kNoNode && (prev.at(fnode).flags & kFlagClickable) && !InsideDisabled(prev, fnode);
  if (e.type == InputEvent::Type::kKeyUp) {
    if (e.key == KeyCode::kSpace && key_pressed_) {
      if (key_pressed_ == focused && activatable) clicked_.push_back(key_pressed_);
      key_pressed_ = ElementId{};
    }
    return;
  }
  KeyChord chord{e.key, e.mods};
  const uint32_t escape_top = e.key == KeyCode::kEscape ? TopmostEscapeOverlay(prev) : kNoNode;
  // An open menu or list (a context menu, a select's list of choices) is closed by Escape
  // before a window shortcut on Escape can act: the page under it stays as it was.
  if (escape_top != kNoNode && e.mods == kModNone) {
    const AccessRecord* a = prev.Access(prev.at(escape_top));
    if (a && (a->role == Role::kMenu || a->role == Role::kListBox)) {
      escape_target_ = prev.at(escape_top).id;
      return;
    }
  }
  if (std::find(shortcuts.begin(), shortcuts.end(), chord) != shortcuts.end()) {
    // Typing into a text field never runs a window shortcut: a chord that can be text goes on to
    // the field.
    const bool text_key = (e.mods & (kModCtrl | kModAlt | kModSuper)) == 0 && ProducesText(e.key);
    if (!(text_key && focused && TakesText(prev, focused))) {
      if (!e.repeat) shortcut_hits_.push_back(chord);
      return;
    }
    if (!e.repeat) shortcut_typed_.push_back(chord);
  }
  if (escape_top != kNoNode) {
    escape_target_ = prev.at(escape_top).id;
    return;
  }
  if (e.key == KeyCode::kTab && (e.mods & ~kModShift) == 0 &&
      !(fnode != kNoNode && (prev.at(fnode).flags & kFlagClaimsTab) &&
        !InsideDisabled(prev, fnode))) {
    focus.Tab(prev, (e.mods & kModShift) == 0);
    return;
  }
  if (e.mods == kModNone && focus.Arrow(prev, e.key)) return;
  if (!focused) {
    unfocused_keys_.push_back(KeyPress{e.key, e.mods, e.repeat});
    return;
  }
  if (activatable && e.mods == kModNone) {
    if (e.key == KeyCode::kEnter && !e.repeat) clicked_.push_back(focused);
    if (e.key == KeyCode::kSpace) {
      if (!e.repeat) key_pressed_ = focused;
      return;
    }
  }
  keys_.push_back(KeyPress{e.key, e.mods, e.repeat});
  focus_input_.push_back(FocusInput{FocusInput::Type::kKey, keys_.back(), {}, 0, focused});
}

bool InputRouter::Hovered(ElementId id) const { return Contains(hovered_, id); }
bool InputRouter::Clicked(ElementId id) const { return Contains(clicked_, id); }
bool InputRouter::DoubleClicked(ElementId id) const { return Contains(double_clicked_, id); }
bool InputRouter::SecondaryClicked(ElementId id) const { return Contains(secondary_clicked_, id); }

Point InputRouter::Wheel(ElementId id) const {
  for (const auto& [w, d] : wheel_) {
    if (w == id) return d;
  }
  return Point{};
}

bool InputRouter::ShortcutHit(KeyChord chord) const {
  return std::find(shortcut_hits_.begin(), shortcut_hits_.end(), chord) != shortcut_hits_.end();
}

bool InputRouter::ShortcutTyped(KeyChord chord) const {
  return std::find(shortcut_typed_.begin(), shortcut_typed_.end(), chord) != shortcut_typed_.end();
}

bool InputRouter::TakesText(const Tree& prev, ElementId focused) {
  const uint32_t n = focused ? prev.Find(focused) : kNoNode;
  return n != kNoNode && (prev.at(n).flags & kFlagTakesText) != 0 && !InsideDisabled(prev, n);
}

}  // namespace zuvi::gui
