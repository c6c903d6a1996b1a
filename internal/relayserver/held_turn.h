// A turn held of a queue of turns (write_turns.h, store_turns.h): given back to its queue, by
// the queue's Release with what the queue noted of its holder, when the holder lets it go.
//
// Thread safety: a turn belongs to its holder; the queue is safe on its own.
#pragma once

#include <utility>
#include <variant>

namespace zuvi::relay {

template <typename Turns, typename Holder = std::monostate>
class [[nodiscard]] HeldTurn {
 public:
  explicit HeldTurn(Turns* turns, Holder holder = {}) : turns_(turns), holder_(std::move(holder)) {}
  HeldTurn(HeldTurn&& other) noexcept : turns_(other.turns_), holder_(other.holder_) {
    other.turns_ = nullptr;
  }
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  HeldTurn& operator=(HeldTurn&&) = delete;
  ~HeldTurn() {
    if (turns_ != nullptr) turns_->Release(holder_);
  }

 private:
  Turns* turns_;
  Holder holder_;
};

}  // namespace zuvi::relay
