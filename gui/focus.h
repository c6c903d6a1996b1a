// Keyboard focus of one window: the focused element, whether its ring shows (focus moved by the
// keyboard), Tab order over the last frame's tree, focus groups moved by arrow keys, requests and
// autofocus, and which subtrees focus left.
//
// Thread safety: UI thread of the owning window only.
#pragma once

#include <unordered_map>
#include <vector>

#include "gui/input.h"
#include "gui/tree.h"

namespace zuvi::gui {

class FocusManager {
 public:
  ElementId focused() const { return focused_; }
  bool visible() const { return visible_; }

  // Moves focus to id (none: clears it). `tree` is where both the old and the new element are
  // looked up for the subtrees focus leaves (the old one also in `fallback` when it is gone).
  void Set(ElementId id, bool visible, const Tree& tree, const Tree* fallback = nullptr);

  // Tab / Shift+Tab over the focusable elements of `tree` in build order; a focus group is one
  // stop (its last focused member, else its first); a modal overlay keeps focus inside itself.
  void Tab(const Tree& tree, bool forward);
  // The element Tab would move the focus to (none when `tree` has no stop).
  ElementId NextStop(const Tree& tree, bool forward) const;
  // Arrow keys inside a focus group: Left/Up to the previous member, Right/Down to the next; in a
  // column group only Up/Down, and Home/End to its first/last member. Returns false when the
  // focused element is not in a group or the key does not move in it.
  bool Arrow(const Tree& tree, KeyCode key);

  // True when focus is on id or inside its subtree (looked up in tree).
  bool Within(const Tree& tree, ElementId id) const;
  // True when, this frame, focus left the subtree of id.
  bool Left(ElementId id) const;

  // Frame boundaries: StartFrame publishes the subtrees left since the last frame's end.
  void StartFrame();
  // After a frame is built: applies requests and autofocus, and clears focus from an element that
  // was not built. `prev` is the tree before, `cur` the one just built.
  void FinishFrame(const Tree& prev, const Tree& cur);
  // ring: the element shows its ring whatever moved the focus last (a dialog's first focus, which
  // says what Enter does).
  void Request(ElementId id, bool ring = false) {
    request_ = id;
    request_ring_ = ring;
  }
  // A Tab move asked for while the frame is built (an element that claims Tab passing it on); it
  // is made in FinishFrame over the tree the key was pressed on, unless a request comes first.
  void RequestMove(bool forward) { move_ = forward ? 1 : -1; }

 private:
  bool Focusable(const Tree& tree, uint32_t i) const;
  uint32_t GroupOf(const Tree& tree, uint32_t i) const;
  uint32_t ModalRoot(const Tree& tree) const;
  void RecordLeft(const std::vector<ElementId>& old_chain, const Tree& tree, uint32_t new_node,
                  std::vector<ElementId>& out);

  ElementId focused_;
  bool visible_ = false;
  ElementId request_;
  bool request_ring_ = false;
  int move_ = 0;  // pending Tab move: 1 forward, -1 back
  std::vector<ElementId> left_now_;
  std::vector<ElementId> left_next_;
  bool in_frame_ = false;
  std::unordered_map<ElementId, ElementId, ElementIdHash> group_memory_;
};

}  // namespace zuvi::gui
