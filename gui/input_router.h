// Routes one frame's input events against the last frame's tree: pointer events to the topmost
// element under the pointer (pass-through elements are skipped), press, release, click and double
// click, wheel deltas to the nearest scrolling element, keys to the shortcut table, Escape to the
// topmost overlay, Tab (unless the focused element claims it) and arrows to the focus manager, the
// rest to the focused element.
//
// Thread safety: UI thread of the owning window only.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "gui/focus.h"
#include "gui/input.h"
#include "gui/tree.h"

namespace zuvi::gui {

class InputRouter {
 public:
  // Double clicks: the second click within this time and distance of the first, on the same
  // element.
  static constexpr int64_t kDoubleClickMs = 500;
  static constexpr float kDoubleClickSlop = 4;

  // Routes `events` (in order) against `prev`, the tree whose geometry the user saw. `shortcuts` is
  // the table the last frame registered.
  void Process(const Tree& prev, std::span<const InputEvent> events, FocusManager& focus,
               std::span<const KeyChord> shortcuts);

  bool Hovered(ElementId id) const;
  bool Pressed(ElementId id) const { return id && (id == pressed_ || id == key_pressed_); }
  bool Clicked(ElementId id) const;
  bool DoubleClicked(ElementId id) const;
  bool SecondaryClicked(ElementId id) const;
  // A secondary click was released this frame over id or over an element inside it (the gesture
  // that opens a context menu, whichever child took it); context_at() is where.
  bool ContextRequested(ElementId id) const { return Contains(context_chain_, id); }
  Point context_at() const { return context_at_; }
  // The modifiers held at the last left click of this frame.
  uint8_t click_mods() const { return click_mods_; }
  Point Wheel(ElementId id) const;
  bool Escaped(ElementId id) const { return id && id == escape_target_; }
  // The focusable element a left press went down on this frame / that is still held down.
  bool PressBegan(ElementId id) const { return Contains(press_began_, id); }
  bool HeldDown(ElementId id) const { return id && id == held_; }
  // A pointer press (any button) this frame landed outside the subtree of id.
  bool PressedOutside(ElementId id) const {
    return id && pressed_anywhere_ && !Contains(press_chain_, id);
  }
  bool ShortcutHit(KeyChord chord) const;
  // A registered chord without Ctrl, Alt or Super was typed into a focused text field this frame:
  // the field got the key, the shortcut did not.
  bool ShortcutTyped(KeyChord chord) const;
  // Whether a key pressed into the focused element of prev is text input.
  static bool TakesText(const Tree& prev, ElementId focused);
  // Key presses and committed text delivered to the focused element this frame.
  std::span<const KeyPress> keys() const { return keys_; }
  // Key presses that arrived while nothing had focus (scroll containers under the pointer take
  // them).
  std::span<const KeyPress> unfocused_keys() const { return unfocused_keys_; }
  const std::string& text() const { return text_; }
  // Keys, committed text and preedit for the focused element, in order.
  std::span<const FocusInput> focus_input() const { return focus_input_; }
  Point pointer() const { return pointer_; }
  bool pointer_inside() const { return inside_; }
  // The element under the pointer in the last frame (0 when none).
  ElementId hovered_target() const { return hovered_.empty() ? ElementId{} : hovered_.front(); }

  // The topmost element of `tree` under p, or kNoNode.
  static uint32_t HitTest(const Tree& tree, Point p);
  // That element or its nearest ancestor with one of flags, or kNoNode: what a press at p reaches
  // with kFlagClickable | kFlagFocusable.
  static uint32_t Target(const Tree& tree, Point p, uint32_t flags);

 private:
  static bool Contains(const std::vector<ElementId>& v, ElementId id);
  void Key(const Tree& prev, const InputEvent& e, FocusManager& focus,
           std::span<const KeyChord> shortcuts);

  Point pointer_;
  bool inside_ = false;
  ElementId pressed_;
  Point press_pos_;
  ElementId secondary_pressed_;
  ElementId key_pressed_;
  ElementId held_;  // focusable element under a held left press
  std::vector<ElementId> press_began_;
  bool pressed_anywhere_ = false;
  std::vector<ElementId> press_chain_;  // the elements under the last press, innermost first  // a
                                        // focused element held down by Space
  ElementId last_click_;
  int64_t last_click_ms_ = 0;
  Point last_click_pos_;

  std::vector<ElementId> hovered_;
  std::vector<ElementId> clicked_;
  uint8_t click_mods_ = kModNone;
  std::vector<ElementId> double_clicked_;
  std::vector<ElementId> secondary_clicked_;
  std::vector<ElementId> context_chain_;  // the elements under the last secondary release
  Point context_at_;
  std::vector<std::pair<ElementId, Point>> wheel_;
  std::vector<KeyChord> shortcut_hits_;
  std::vector<KeyChord> shortcut_typed_;
  std::vector<KeyPress> keys_;
  std::vector<KeyPress> unfocused_keys_;
  std::string text_;
  std::vector<FocusInput> focus_input_;
  ElementId escape_target_;
};

}  // namespace zuvi::gui
