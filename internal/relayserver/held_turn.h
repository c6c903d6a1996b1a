// A turn held of a queue of turns (write_turns.h, store_turns.h): given back to its queue, by
// the queue's Release, when the holder lets it go.
//
// Thread safety: a turn belongs to its holder; the queue is safe on its own.
#pragma once

namespace zuvi::relay {

template <typename Turns>
class [[nodiscard]] HeldTurn {
 public:
  explicit HeldTurn(Turns* turns) : turns_(turns) {}
  HeldTurn(HeldTurn&& other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  HeldTurn& operator=(HeldTurn&&) = delete;
  ~HeldTurn() {
    if (turns_ != nullptr) turns_->Release();
  }

 private:
  Turns* turns_;
};

}  // namespace zuvi::relay
