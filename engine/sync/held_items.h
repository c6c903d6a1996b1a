// The held received items: at most MaxReceived of them, each for ReceivedTTL, expired by one timer,
// evicted oldest-unlocked-first when a delivery needs a slot, dismissed by the user. Deliveries
// reserve a slot before they write history and consume it when they hold the item, so held items
// plus reserved slots never exceed MaxReceived while a delivery reserves.
//
// Thread safety: the list, the reserved count and the timer are guarded by the engine lock `mu`.
// Methods ending in Locked REQUIRE mu held; the others take it. Content references are dropped
// after mu is released. The timer's action runs on the clock's timer thread. Lock order: mu
// before the content store lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/content/content_store.h"
#include "engine/received/received_items.h"
#include "engine/sync_gate.h"

namespace zuvi::engine::sync {

class HeldItems final : public ReceivedItems {
 public:
  HeldItems() = default;
  ~HeldItems() override;

  // The engine lock, the engine's gate for its changes, the content store the items' references
  // are on, the clock of their expiry and the most items held at once. Called once, before the
  // engine runs; every reference outlives the holder's use of it.
  void Attach(base::RankedMutex& mu, SyncGate& gate, ContentStore& content, base::Clock& clock,
              int64_t max_received) {
    attached_.emplace(Attached{mu, gate, content, clock, max_received});
  }

  // ---- ReceivedItems ----
  std::span<const std::shared_ptr<HeldReceipt>> HeldLocked() override { return recv_; }
  void RescheduleLocked() override;
  bool EvictOldest(bool only_unshared) override;
  std::vector<std::string> ImageFileBackendsLocked() override {
    return image_backends_ ? image_backends_() : std::vector<std::string>{};
  }
  // Where ImageFileBackendsLocked looks; called with mu held. Set once, before the engine runs.
  void SetImageFileBackends(std::function<std::vector<std::string>()> list) {
    image_backends_ = std::move(list);
  }
  void StopTimerLocked() override;
  // Whether the expiry timer is armed. REQUIRES: mu held.
  bool ExpiryArmedLocked() const { return timer_ != nullptr; }
  [[nodiscard]] std::vector<std::shared_ptr<ContentObj>> TakeAllLocked() override;
  base::Status Dismiss(std::string_view receipt_id) override;

  // ---- the delivery's side ----
  // Reserves one slot while allowed() (called under mu) holds, evicting the oldest unlocked item
  // when full. False when allowed() fails or nothing can be evicted ("resource_warning" then).
  bool ReserveSlot(const std::function<bool()>& allowed);
  // Gives an unconsumed slot back. REQUIRES: mu held.
  void ReleaseSlotLocked();
  // Consumes a reserved slot for item (which owns one content reference), publishes its
  // "received" change and re-arms the timer. REQUIRES: mu held.
  void AppendLocked(std::shared_ptr<HeldReceipt> item);
  // The timer's action: drops every unlocked item whose expiry has come.
  void Expire();

  int ReservedLocked() const { return reserved_; }

 private:
  struct Attached {
    base::RankedMutex& mu;
    SyncGate& gate;
    ContentStore& content;
    base::Clock& clock;
    int64_t max_received;
  };

  std::optional<Attached> attached_;
  std::function<std::vector<std::string>()> image_backends_;
  std::vector<std::shared_ptr<HeldReceipt>> recv_;  // oldest first
  int reserved_ = 0;
  std::shared_ptr<base::Timer> timer_;
  bool stopped_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace zuvi::engine::sync
