#include "gui/focus.h"

#include <algorithm>

namespace zuvi::gui {
namespace {

std::vector<ElementId> Chain(const Tree& tree, uint32_t i) {
  std::vector<ElementId> chain;
  for (; i != kNoNode; i = tree.at(i).parent) chain.push_back(tree.at(i).id);
  return chain;
}

bool InDisabledSubtree(const Tree& tree, uint32_t i) {
  for (; i != kNoNode; i = tree.at(i).parent) {
    if (tree.at(i).flags & kFlagDisabled) return true;
  }
  return false;
}

}  // namespace

bool FocusManager::Focusable(const Tree& tree, uint32_t i) const {
  return (tree.at(i).flags & kFlagFocusable) && !InDisabledSubtree(tree, i);
}

uint32_t FocusManager::GroupOf(const Tree& tree, uint32_t i) const {
  for (uint32_t p = tree.at(i).parent; p != kNoNode; p = tree.at(p).parent) {
    if (tree.at(p).flags & kFlagFocusGroup) return p;
  }
  return kNoNode;
}

// The member of the group marked as its tab stop, or kNoNode.
static uint32_t MarkedStop(const Tree& tree, uint32_t group) {
  for (uint32_t i = group + 1; i < tree.size() && tree.IsAncestor(group, i); ++i) {
    if (tree.at(i).flags & kFlagTabStop) return i;
  }
  return kNoNode;
}

uint32_t FocusManager::ModalRoot(const Tree& tree) const {
  // The topmost modal overlay: the last one painted.
  const auto& order = tree.paint_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if ((tree.at(*it).flags & (kFlagOverlay | kFlagModal)) == (kFlagOverlay | kFlagModal)) {
      return *it;
    }
  }
  return kNoNode;
}

void FocusManager::RecordLeft(const std::vector<ElementId>& old_chain, const Tree& tree,
                              uint32_t new_node, std::vector<ElementId>& out) {
  std::vector<ElementId> new_chain = Chain(tree, new_node);
  for (ElementId id : old_chain) {
    if (std::find(new_chain.begin(), new_chain.end(), id) == new_chain.end()) out.push_back(id);
  }
}

void FocusManager::Set(ElementId id, bool visible, const Tree& tree, const Tree* fallback) {
  visible_ = id ? visible : false;
  if (id == focused_) return;
  uint32_t old_node = focused_ ? tree.Find(focused_) : kNoNode;
  std::vector<ElementId> old_chain;
  if (old_node != kNoNode) {
    old_chain = Chain(tree, old_node);
  } else if (focused_ && fallback) {
    old_chain = Chain(*fallback, fallback->Find(focused_));
  } else if (focused_) {
    old_chain.push_back(focused_);
  }
  uint32_t new_node = id ? tree.Find(id) : kNoNode;
  RecordLeft(old_chain, tree, new_node, in_frame_ ? left_next_ : left_now_);
  focused_ = id;
  if (new_node != kNoNode) {
    uint32_t group = GroupOf(tree, new_node);
    if (group != kNoNode) group_memory_[tree.at(group).id] = id;
  }
}

void FocusManager::Tab(const Tree& tree, bool forward) {
  if (ElementId next = NextStop(tree, forward)) Set(next, true, tree);
}

ElementId FocusManager::NextStop(const Tree& tree, bool forward) const {
  uint32_t modal = ModalRoot(tree);
  uint32_t current = focused_ ? tree.Find(focused_) : kNoNode;
  uint32_t current_group = current != kNoNode ? GroupOf(tree, current) : kNoNode;
  // Stops in build order; a group contributes one stop.
  std::vector<uint32_t> stops;
  std::vector<uint32_t> seen_groups;
  for (uint32_t i = 0; i < tree.size(); ++i) {
    if (!Focusable(tree, i)) continue;
    if (modal != kNoNode && !tree.IsAncestor(modal, i)) continue;
    uint32_t group = GroupOf(tree, i);
    if (group == kNoNode) {
      stops.push_back(i);
      continue;
    }
    if (std::find(seen_groups.begin(), seen_groups.end(), group) != seen_groups.end()) {
      if (i == current) stops.back() = i;  // the focused member stands for its group
      continue;
    }
    seen_groups.push_back(group);
    uint32_t stop = i;
    if (group == current_group) {
      stop = current;
    } else if (uint32_t marked = MarkedStop(tree, group); marked != kNoNode) {
      stop = marked;
    } else if (auto it = group_memory_.find(tree.at(group).id); it != group_memory_.end()) {
      uint32_t remembered = tree.Find(it->second);
      if (remembered != kNoNode && Focusable(tree, remembered) &&
          GroupOf(tree, remembered) == group) {
        stop = remembered;
      }
    }
    stops.push_back(stop);
  }
  if (stops.empty()) return ElementId{};
  auto it = std::find(stops.begin(), stops.end(), current);
  size_t next;
  if (it == stops.end()) {
    next = forward ? 0 : stops.size() - 1;
  } else {
    size_t pos = size_t(it - stops.begin());
    next = forward ? (pos + 1) % stops.size() : (pos + stops.size() - 1) % stops.size();
  }
  return tree.at(stops[next]).id;
}

bool FocusManager::Arrow(const Tree& tree, KeyCode key) {
  uint32_t current = focused_ ? tree.Find(focused_) : kNoNode;
  if (current == kNoNode) return false;
  uint32_t group = GroupOf(tree, current);
  if (group == kNoNode) return false;
  const bool column = tree.at(group).flags & kFlagFocusColumn;
  // step: -1/+1 to the neighbour; -2/+2 to the first/last member.
  int step;
  switch (key) {
    case KeyCode::kUp:
      step = -1;
      break;
    case KeyCode::kDown:
      step = 1;
      break;
    case KeyCode::kLeft:
      if (column) return false;
      step = -1;
      break;
    case KeyCode::kRight:
      if (column) return false;
      step = 1;
      break;
    case KeyCode::kHome:
      if (!column) return false;
      step = -2;
      break;
    case KeyCode::kEnd:
      if (!column) return false;
      step = 2;
      break;
    default:
      return false;
  }
  std::vector<uint32_t> members;
  for (uint32_t i = group + 1; i < tree.size() && tree.IsAncestor(group, i); ++i) {
    if (Focusable(tree, i) && GroupOf(tree, i) == group) members.push_back(i);
  }
  auto it = std::find(members.begin(), members.end(), current);
  if (it == members.end()) return false;
  long n = long(members.size());
  long pos = step == -2 ? 0 : step == 2 ? n - 1 : long(it - members.begin()) + step;
  if ((tree.at(group).flags & kFlagFocusWrap) && n > 0) pos = (pos % n + n) % n;
  if (pos >= 0 && pos < n) Set(tree.at(members[size_t(pos)]).id, true, tree);
  return true;
}

bool FocusManager::Within(const Tree& tree, ElementId id) const {
  if (!focused_) return false;
  uint32_t node = tree.Find(id), f = tree.Find(focused_);
  return node != kNoNode && f != kNoNode && tree.IsAncestor(node, f);
}

bool FocusManager::Left(ElementId id) const {
  return std::find(left_now_.begin(), left_now_.end(), id) != left_now_.end();
}

void FocusManager::StartFrame() {
  left_now_.swap(left_next_);
  left_next_.clear();
  in_frame_ = false;
}

void FocusManager::FinishFrame(const Tree& prev, const Tree& cur) {
  in_frame_ = true;
  ElementId target = request_;
  request_ = ElementId{};
  bool visible = visible_ || (target && request_ring_);
  request_ring_ = false;
  if (!target && move_ != 0) {
    target = NextStop(prev, move_ > 0);
    visible = true;
  }
  move_ = 0;
  if (!target) {
    for (uint32_t i = 0; i < cur.size(); ++i) {
      const Node& n = cur.at(i);
      if ((n.flags & kFlagAutofocus) && prev.Find(n.id) == kNoNode && Focusable(cur, i)) {
        target = n.id;
        break;
      }
    }
  }
  if (target && cur.Find(target) != kNoNode) {
    Set(target, visible, cur, &prev);
  } else if (focused_ && cur.Find(focused_) == kNoNode) {
    Set(ElementId{}, false, cur, &prev);
  }
  // Forget groups that were not built.
  std::erase_if(group_memory_, [&](const auto& kv) { return cur.Find(kv.first) == kNoNode; });
}

}  // namespace zuvi::gui
