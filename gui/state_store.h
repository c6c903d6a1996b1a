// Element-local state: typed values kept under a text key on an element, alive while the element is
// built every frame and dropped in the first frame that does not build it.
//
// Thread safety: UI thread of the owning window only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "gui/tree.h"

namespace zuvi::gui {

// A text key reused on one element with another type (element-local state, or an animation track
// under a key that already holds other state) is a fault of the view. It is reported through the
// handler; without one, builds with assertions (tests) abort with a message naming the key, and
// release builds replace the value.
using StateTypeClashHandler = void (*)(ElementId element, std::string_view key);
// Installs the handler (nullptr: the default). Returns the previous one. Thread safety: call
// before windows run (tests install one around a case).
StateTypeClashHandler SetStateTypeClashHandler(StateTypeClashHandler handler);

class StateStore {
 public:
  // The value of type T under (element, key), made from init... when absent (or when the key held a
  // different type, which is replaced). The reference stays valid until the element is no longer
  // built (Sweep) or the store is destroyed.
  template <typename T, typename... Args>
  T& Get(ElementId element, std::string_view key, Args&&... init) {
    Entry& e = Slot(element, key);
    if (e.type != TypeTag<T>()) {
      if (e.value) ReportTypeClash(element, key);
      e.value = std::make_unique<Holder<T>>(std::forward<Args>(init)...);
      e.type = TypeTag<T>();
    }
    return static_cast<Holder<T>*>(e.value.get())->value;
  }
  // The value when present with type T, else nullptr.
  template <typename T>
  T* Find(ElementId element, std::string_view key) {
    for (uint64_t h = SlotHash(element, key);; ++h) {
      auto it = entries_.find(h);
      if (it == entries_.end()) return nullptr;
      if (it->second.element != element || it->second.key != key) continue;
      if (it->second.type != TypeTag<T>()) return nullptr;
      return &static_cast<Holder<T>*>(it->second.value.get())->value;
    }
  }
  // Drops the state of every element that `built` does not contain.
  void Sweep(const Tree& built);
  size_t size() const { return entries_.size(); }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <typename T>
  struct Holder final : HolderBase {
    template <typename... Args>
    explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
  };
  struct Entry {
    ElementId element;
    std::string key;
    const void* type = nullptr;
    std::unique_ptr<HolderBase> value;
  };
  template <typename T>
  static const void* TypeTag() {
    static const char tag = 0;
    return &tag;
  }
  static void ReportTypeClash(ElementId element, std::string_view key);
  static uint64_t SlotHash(ElementId element, std::string_view key);
  Entry& Slot(ElementId element, std::string_view key);

  std::unordered_map<uint64_t, Entry> entries_;
};

}  // namespace zuvi::gui
