// A fake holder of received items for the engine's tests: items are added by the test, eviction
// follows the holder's contract (oldest unlocked first, optionally only unshared content), and
// every reschedule and eviction request is counted. HeldItemsTest is a running engine with that
// holder and a recording audit trail.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audit_test_util.h"
#include "engine/content/content_store.h"
#include "engine/core.h"
#include "engine/observe/observation_test_util.h"
#include "engine/received/received_items.h"

namespace zuvi::engine::testing {

class FakeReceivedItems final : public ReceivedItems {
 public:
  // The engine whose lock guards the items; set once the engine exists, before items are added.
  void Attach(Core& core) { core_ = &core; }

  // Holds an item whose content reference the item now owns.
  std::shared_ptr<HeldReceipt> Hold(HeldReceipt item) {
    auto held = std::make_shared<HeldReceipt>(std::move(item));
    std::lock_guard lock(core_->mu());
    held_.push_back(held);
    return held;
  }
  // Copies of the held records, oldest first.
  std::vector<ReceivedContent> Records() {
    std::lock_guard lock(core_->mu());
    std::vector<ReceivedContent> out;
    for (const auto& h : held_) out.push_back(h->received);
    return out;
  }
  bool Locked(const std::shared_ptr<HeldReceipt>& item) {
    std::lock_guard lock(core_->mu());
    return item->locked;
  }
  std::string ApplyState(const std::shared_ptr<HeldReceipt>& item) {
    std::lock_guard lock(core_->mu());
    return item->received.apply_state;
  }
  int reschedules() {
    std::lock_guard lock(core_->mu());
    return reschedules_;
  }
  bool timer_stopped() {
    std::lock_guard lock(core_->mu());
    return timer_stopped_;
  }
  // The only_unshared flag of every eviction request, in order.
  std::vector<bool> evictions() {
    std::lock_guard lock(core_->mu());
    return evictions_;
  }

  std::vector<std::string> image_backends;  // guarded by the engine lock once attached

  std::span<const std::shared_ptr<HeldReceipt>> HeldLocked() override { return held_; }
  void RescheduleLocked() override { ++reschedules_; }
  void StopTimerLocked() override { timer_stopped_ = true; }
  std::vector<std::shared_ptr<ContentObj>> TakeAllLocked() override {
    std::vector<std::shared_ptr<ContentObj>> out;
    for (const auto& h : held_) out.push_back(h->c);
    held_.clear();
    return out;
  }
  std::vector<std::string> ImageFileBackendsLocked() override { return image_backends; }
  bool EvictOldest(bool only_unshared) override {
    std::shared_ptr<HeldReceipt> gone;
    {
      std::lock_guard lock(core_->mu());
      evictions_.push_back(only_unshared);
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if ((*it)->locked || (only_unshared && Shared(**it))) continue;
        gone = *it;
        held_.erase(it);
        break;
      }
      if (gone) {
        core_->events->PublishLocked({event_kinds::kReceived});
        ++reschedules_;
      }
    }
    if (gone && gone->c) core_->content->Unref(*gone->c);
    return gone != nullptr;
  }

 private:
  // REQUIRES: the engine lock held; takes the content store's lock under it.
  bool Shared(const HeldReceipt& item) {
    if (!item.c) return false;
    std::lock_guard lock(core_->content->mu());
    return item.c->refs > 1;
  }

  Core* core_ = nullptr;
  std::vector<std::shared_ptr<HeldReceipt>> held_;  // guarded by the engine lock
  int reschedules_ = 0;
  bool timer_stopped_ = false;
  std::vector<bool> evictions_;
};

// A running engine (observation_test_util.h) whose held items come from a FakeReceivedItems and
// whose audit trail is a RecordingAudit.
class HeldItemsTest : public ObservationTest {
 public:
  static constexpr int64_t kTTL = 30 * 60 * 1000;  // how long Hold keeps an item

 protected:
  void SetUp() override {
    auto pending = std::make_shared<Neighbours>();
    auto received = std::make_unique<FakeReceivedItems>();
    auto audit = std::make_unique<RecordingAudit>();
    received_ = received.get();
    audit_ = audit.get();
    pending->received = std::move(received);
    pending->audit = std::move(audit);
    tweak_ = [pending, tweak = std::move(tweak_)](Options& o) {
      o.neighbours.received = std::move(pending->received);
      o.neighbours.audit = std::move(pending->audit);
      o.extra_backends = {"b1"};  // the backend Hold's items come from
      if (tweak) tweak(o);
    };
    ObservationTest::SetUp();
    received_->Attach(E().core());
  }

  // A held item of text content, delivered now by a peer device and expiring after kTTL; change
  // adjusts the record before it is held.
  std::shared_ptr<HeldReceipt> Hold(std::string_view receipt_id, std::string_view text,
                                    const std::function<void(HeldReceipt&)>& change = {}) {
    const std::string lease = Lease(text);
    auto c = E().core().content->LookupContent(lease, true);
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    if (!c) return nullptr;
    EXPECT_TRUE(E().ReleaseContent(ctx_, lease));
    HeldReceipt item;
    item.received.receipt_id = std::string(receipt_id);
    item.received.content = ContentStore::Describe(**c);
    item.received.peer_id = "peer1";
    item.received.received_at_ms = clock_.Now();
    item.received.expires_at_ms = clock_.Now() + kTTL;
    item.received.apply_state = std::string(apply_states::kAvailable);
    item.received.delivery_mode = "live";
    item.c = *c;
    item.backend = "b1";
    if (change) change(item);
    return received_->Hold(std::move(item));
  }

  // Replaces the settings value through the public call.
  void ChangeSettings(const std::function<void(Settings&)>& change) {
    auto state = E().GetState(ctx_);
    ASSERT_TRUE(state);
    Settings v = state->settings.value;
    change(v);
    ASSERT_TRUE(E().UpdateSettings(ctx_, {state->settings.revision, v}));
  }

  FakeReceivedItems* received_ = nullptr;
  RecordingAudit* audit_ = nullptr;
};

}  // namespace zuvi::engine::testing
