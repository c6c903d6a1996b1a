// The node of each element identity within one tree: an open-addressed table that is emptied
// between frames without giving its memory back, so building a frame allocates nothing here once
// the table has grown to the window's size.
#pragma once

#include <cstdint>
#include <vector>

namespace zuvi::gui {

class IdIndex {
 public:
  static constexpr uint32_t kNone = 0xffffffffu;

  // Adds id at node unless id is already present (the first node keeps it).
  void Insert(uint64_t id, uint32_t node) {
    if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
    if (Place(slots_, id, node)) ++size_;
  }
  uint32_t Find(uint64_t id) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t s = Home(id, mask);; s = (s + 1) & mask) {
      const Slot& slot = slots_[s];
      if (slot.node == kNone) return kNone;
      if (slot.id == id) return slot.node;
    }
  }
  void Clear() {
    if (size_ == 0) return;
    for (Slot& s : slots_) s.node = kNone;
    size_ = 0;
  }
  size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t id = 0;
    uint32_t node = kNone;
  };
  static size_t Home(uint64_t id, size_t mask) {
    return size_t((id * 0x9e3779b97f4a7c15ull) >> 32) & mask;
  }
  // Returns whether id was new.
  static bool Place(std::vector<Slot>& slots, uint64_t id, uint32_t node) {
    const size_t mask = slots.size() - 1;
    for (size_t s = Home(id, mask);; s = (s + 1) & mask) {
      Slot& slot = slots[s];
      if (slot.node == kNone) {
        slot = Slot{id, node};
        return true;
      }
      if (slot.id == id) return false;
    }
  }
  void Grow() {
    std::vector<Slot> bigger(slots_.empty() ? 64 : slots_.size() * 2);
    for (const Slot& s : slots_) {
      if (s.node != kNone) Place(bigger, s.id, s.node);
    }
    slots_.swap(bigger);
  }

  std::vector<Slot> slots_;  // a power of two in size, at most three quarters full
  size_t size_ = 0;
};

}  // namespace zuvi::gui
