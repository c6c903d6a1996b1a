#include "gui/state_store.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zuvi::gui {
namespace {

std::atomic<StateTypeClashHandler> clash_handler{nullptr};

}  // namespace

StateTypeClashHandler SetStateTypeClashHandler(StateTypeClashHandler handler) {
  return clash_handler.exchange(handler);
}

void StateStore::ReportTypeClash(ElementId element, std::string_view key) {
  if (StateTypeClashHandler h = clash_handler.load()) {
    h(element, key);
    return;
  }
#ifndef NDEBUG
  std::fprintf(stderr, "gui: element state key \"%.*s\" reused with another type (element %llx)\n",
               int(key.size()), key.data(), static_cast<unsigned long long>(element.value));
  std::abort();
#endif
}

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
