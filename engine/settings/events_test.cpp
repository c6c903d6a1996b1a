#include "engine/settings/events.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "base/json.h"
#include "engine/core/error.h"

namespace zuvi::engine {
namespace {

class EventsTest : public ::testing::Test {
 protected:
  std::shared_ptr<EventHub> MakeHub(size_t max_subs = 16, size_t buffer = 128) {
    return std::make_shared<EventHub>("0123456789abcdef", clock_, max_subs, buffer);
  }
  std::shared_ptr<Subscription> Subscribe(EventHub& hub) {
    std::lock_guard lock(hub.mu());
    State snapshot;
    snapshot.revision = hub.RevisionLocked();
    auto sub = hub.SubscribeLocked(snapshot);
    EXPECT_TRUE(sub.has_value());
    return sub ? *sub : nullptr;
  }
  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background(clock_);
};

TEST_F(EventsTest, SubscriberGetsLaterEventsInOrder) {
  auto hub = MakeHub();
  hub->Publish({event_kinds::kLifecycle, event_kinds::kSettings, event_kinds::kCapabilities});
  auto sub = Subscribe(*hub);
  EXPECT_EQ(sub->Snapshot().revision, 3u);
  EXPECT_NE(base::json::Marshal(sub->Snapshot())->find(R"("revision":"3")"), std::string::npos);
  {
    std::lock_guard lock(hub->mu());
    hub->PublishLocked({event_kinds::kSettings, event_kinds::kCapabilities});
    hub->PublishLocked({event_kinds::kHistory}, {{"history", "h1"}, {"history", "h2"}});
  }
  auto first = sub->Next(ctx_);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->revision, 4u);
  EXPECT_EQ((*first)->kind, "settings");
  EXPECT_EQ(*base::json::Marshal(**first),
            R"({"instance_id":"0123456789abcdef","revision":"4","at_ms":1700000000000,)"
            R"("kind":"settings"})");
  EXPECT_EQ((*sub->Next(ctx_))->revision, 5u);
  auto history = sub->Next(ctx_);
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ((*history)->objects, (std::vector<ObjectRef>{{"history", "h1"}, {"history", "h2"}}));
  EXPECT_NE(base::json::Marshal(**history)->find(R"("objects":[{"type":"history","id":"h1"})"),
            std::string::npos);
}

TEST_F(EventsTest, SubscribersShareOneEventRecord) {
  auto hub = MakeHub();
  auto a = Subscribe(*hub);
  auto b = Subscribe(*hub);
  std::vector<ObjectRef> objects{{"history", "h1"}};
  {
    std::lock_guard lock(hub->mu());
    hub->PublishLocked({event_kinds::kHistory, event_kinds::kAudit}, objects);
  }
  objects[0].id = "changed";  // the publisher's list is copied, not referenced
  auto a1 = a->Next(ctx_);
  auto b1 = b->Next(ctx_);
  ASSERT_TRUE(a1.has_value());
  ASSERT_TRUE(b1.has_value());
  EXPECT_EQ(a1->get(), b1->get());
  EXPECT_EQ((*a1)->objects, (std::vector<ObjectRef>{{"history", "h1"}}));
  auto a2 = a->Next(ctx_);
  ASSERT_TRUE(a2.has_value());
  EXPECT_NE(a2->get(), a1->get());  // one record per kind
  EXPECT_EQ((*a2)->kind, "audit");
  EXPECT_EQ((*a2)->objects, (*a1)->objects);
}

TEST_F(EventsTest, OverflowDemandsResyncOnceThenEnds) {
  auto hub = MakeHub(16, 128);
  auto sub = Subscribe(*hub);
  for (int i = 0; i < 128; ++i) hub->Publish({event_kinds::kOperations});
  auto a = sub->Next(ctx_);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)->revision, 1u);                                         // 128 queue without loss
  for (int i = 0; i < 2; ++i) hub->Publish({event_kinds::kOperations});  // 129th overflows
  auto lost = sub->Next(ctx_);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(ErrorOf(lost.error()), (Error{"resync_required", "events were lost; subscribe again"}));
  auto end = sub->Next(ctx_);
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().Is(base::kErrEOF));
  // The overflowed subscription left the set.
  std::lock_guard lock(hub->mu());
  EXPECT_EQ(hub->TakeAllLocked().size(), 0u);
}

TEST_F(EventsTest, SubscriptionLimitAndRelease) {
  auto hub = MakeHub(2);
  auto a = Subscribe(*hub);
  auto b = Subscribe(*hub);
  {
    std::lock_guard lock(hub->mu());
    auto c = hub->SubscribeLocked(State{});
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(ErrorOf(c.error()), (Error{"resource_exhausted", "too many subscriptions"}));
  }
  a->Close();
  a->Close();
  EXPECT_NE(Subscribe(*hub), nullptr);
}

TEST_F(EventsTest, CloseWakesAWaitingNextAndDropsQueuedEvents) {
  auto hub = MakeHub();
  auto sub = Subscribe(*hub);
  std::thread waiter([&] {
    auto got = sub->Next(ctx_);
    EXPECT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(base::kErrEOF));
  });
  sub->Close();
  waiter.join();
  hub->Publish({event_kinds::kHistory});
  EXPECT_TRUE(sub->Next(ctx_).error().Is(base::kErrEOF));
}

TEST_F(EventsTest, ConcurrentNextIsRefused) {
  auto hub = MakeHub();
  auto sub = Subscribe(*hub);
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started = true;
    // The probe below may hold the flag for a moment; the waiter retries past it.
    for (;;) {
      auto got = sub->Next(ctx_);
      if (!got.has_value() && ErrorOf(got.error()).code == "in_use") continue;
      EXPECT_TRUE(got.has_value());
      break;
    }
  });
  // Wait until the waiter holds the busy flag: a probing Next sees in_use then.
  for (;;) {
    auto [probe_ctx, cancel] = base::WithCancel(ctx_);
    cancel();
    auto probe = sub->Next(probe_ctx);
    if (!probe.has_value() && ErrorOf(probe.error()).code == "in_use") {
      EXPECT_EQ(ErrorOf(probe.error()).message, "another Next is waiting on this subscription");
      break;
    }
    std::this_thread::yield();
  }
  hub->Publish({event_kinds::kAudit});
  waiter.join();
}

TEST_F(EventsTest, EndedContextLeavesTheSubscriptionUsable) {
  auto hub = MakeHub();
  auto sub = Subscribe(*hub);
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto got = sub->Next(ctx);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(ErrorOf(got.error()).code, "cancelled");
  hub->Publish({event_kinds::kAudit});
  EXPECT_TRUE(sub->Next(ctx_).has_value());
}

TEST_F(EventsTest, EngineCloseFinishesSubscribers) {
  auto hub = MakeHub();
  auto sub = Subscribe(*hub);
  hub->Publish({event_kinds::kAudit});
  std::vector<std::shared_ptr<Subscription>> taken;
  {
    std::lock_guard lock(hub->mu());
    taken = hub->TakeAllLocked();
  }
  EventHub::FinishAll(taken);
  EXPECT_TRUE(sub->Next(ctx_).error().Is(base::kErrEOF));
  hub.reset();
  sub->Close();  // outliving the hub is fine
}

}  // namespace
}  // namespace zuvi::engine
