#include "gui/state_store.h"

namespace zuvi::gui {

uint64_t StateStore::SlotHash(ElementId element, std::string_view key) {
  return ChildId(element, HashBytes(key, 0x5157)).value;
}

StateStore::Entry& StateStore::Slot(ElementId element, std::string_view key) {
  uint64_t h = SlotHash(element, key);
  for (;; ++h) {  // open probing on the rare hash collision
    auto [it, inserted] = entries_.try_emplace(h);
    Entry& e = it->second;
    if (inserted) {
      e.element = element;
      e.key.assign(key);
      return e;
    }
    if (e.element == element && e.key == key) return e;
  }
}

void StateStore::Sweep(const Tree& built) {
  std::erase_if(entries_, [&](const auto& kv) { return built.Find(kv.second.element) == kNoNode; });
}

}  // namespace zuvi::gui
