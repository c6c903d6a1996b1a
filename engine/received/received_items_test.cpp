#include "engine/received/received_items.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "engine/history/history_test_util.h"
#include "engine/received/received_reader.h"
#include "engine/received_host.h"
#include "engine/received_items_test_util.h"
#include "engine/history/storage_budget.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

// A bare engine core with the fake holder, a host that writes text, and default settings.
class SupersededTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // A fresh holder, host and settings.
  void Reset() {
    core_.events = std::make_shared<EventHub>("0123456789abcdef", clock_, 1, 4);
    core_.settings = std::make_unique<SettingsService>(core_.mu(), DefaultSettings());
    HostCapabilities host;
    host.write_formats = {"text/plain"};
    core_.host_caps = std::make_unique<HostCapabilityState>(std::move(host));
    if (!core_.auto_applied) core_.auto_applied = std::make_unique<AutoAppliedSeqs>();
    auto received = std::make_unique<testing::FakeReceivedItems>();
    received_ = received.get();
    received->Attach(core_);
    core_.nb.received = std::move(received);
  }

  std::shared_ptr<HeldReceipt> Hold(std::string peer, uint64_t seq,
                                    std::string_view mime = "text/plain",
                                    std::string_view backend = "b1") {
    auto c = std::make_shared<ContentObj>();
    PartRec part;
    part.desc.id = "p1";
    part.desc.kind = std::string(part_kinds::kRepresentation);
    part.desc.mime = std::string(mime);
    c->parts.push_back(std::move(part));
    HeldReceipt h;
    h.received.receipt_id = "r" + std::to_string(++n_);
    h.received.peer_id = std::move(peer);
    h.received.send_seq = seq;
    h.received.expires_at_ms = kNow + 1000;
    h.received.apply_state = std::string(apply_states::kAvailable);
    h.c = std::move(c);
    h.backend = std::string(backend);
    return received_->Hold(std::move(h));
  }
  // Read as the engine reads it: the settings, policies and capabilities of core_.
  bool Superseded(const HeldReceipt& item) {
    EngineReceivedNeighbours nb(core_);
    ReceivedReader reader(*core_.nb.received, nb);
    std::lock_guard lock(core_.mu());
    return reader.AutoApplySupersededLocked(item, kNow);
  }

  base::ManualClock clock_{kNow};
  Core core_;
  testing::FakeReceivedItems* received_ = nullptr;
  int n_ = 0;
};

TEST_F(SupersededTest, OnlyANewerAppliableAvailableSendFromTheSamePeerWins) {
  struct Case {
    std::string name;
    std::function<void(HeldReceipt& newer, Core& core)> change;  // applied to the newer send
    bool superseded;
  };
  const Case cases[] = {
      {"newer send", [](HeldReceipt&, Core&) {}, true},
      {"another peer", [](HeldReceipt& n, Core&) { n.received.peer_id = "peer2"; }, false},
      {"same sequence", [](HeldReceipt& n, Core&) { n.received.send_seq = 5; }, false},
      {"newer already applied", [](HeldReceipt& n, Core&) { n.received.apply_state = "applied"; },
       false},
      {"newer expired", [](HeldReceipt& n, Core&) { n.received.expires_at_ms = kNow; }, false},
      {"newer not appliable here",
       [](HeldReceipt& n, Core&) { n.c->parts[0].desc.mime = "text/html"; }, false},
      {"newer refused by its backend's policy",
       [](HeldReceipt& n, Core& core) {
         BackendSyncPolicy p = DefaultBackendPolicy();
         p.text = false;
         n.backend = "b2";
         core.settings->MutableValueLocked().backend_policies["b2"] = p;
       },
       false},
  };
  for (const Case& c : cases) {
    Reset();
    auto older = Hold("peer1", 5);
    auto newer = Hold("peer1", 7);
    {
      std::lock_guard lock(core_.mu());
      c.change(*newer, core_);
    }
    EXPECT_EQ(Superseded(*older), c.superseded) << c.name;
    EXPECT_FALSE(Superseded(*newer)) << c.name;
  }
}

TEST_F(SupersededTest, TheLastAutomaticallyAppliedSequenceBeatsOlderSendsOnly) {
  auto item = Hold("peer1", 5);
  struct Case {
    uint64_t last;
    bool superseded;
  };
  for (const Case c : {Case{4, false}, Case{5, false}, Case{6, true}}) {
    {
      std::lock_guard lock(core_.mu());
      core_.auto_applied->NoteLocked("peer1", c.last);
    }
    EXPECT_EQ(Superseded(*item), c.superseded) << c.last;
  }
}

TEST_F(SupersededTest, ItemsWithoutAPeerOrASequenceAreNeverSuperseded) {
  {
    std::lock_guard lock(core_.mu());
    core_.auto_applied->NoteLocked("peer1", 100);
  }
  auto unnumbered = Hold("peer1", 0);
  auto channel = Hold("", 3);
  Hold("peer1", 9);
  EXPECT_FALSE(Superseded(*unnumbered));
  EXPECT_FALSE(Superseded(*channel));
}

TEST(ReceivedContentTest, WritesItsKeysInOrderLeavingOutEmptyOnes) {
  ReceivedContent rc;
  rc.receipt_id = "i-1";
  rc.content.id = "i-2";
  rc.received_at_ms = 10;
  rc.expires_at_ms = 20;
  rc.apply_state = "available";
  rc.delivery_mode = "live";
  EXPECT_EQ(*base::json::Marshal(rc),
            R"({"receipt_id":"i-1","content":{"id":"i-2","parts":[],"total_size":0},)"
            R"("received_at_ms":10,"expires_at_ms":20,"apply_state":"available",)"
            R"("delivery_mode":"live"})");
  rc.peer_id = "peer1";
  rc.channel_id = "ch";
  rc.auto_apply = true;
  rc.send_seq = 7;
  rc.send_intent = "copy";
  rc.auto_apply_superseded = true;
  rc.history_id = "h";
  EXPECT_EQ(*base::json::Marshal(rc),
            R"({"receipt_id":"i-1","content":{"id":"i-2","parts":[],"total_size":0},)"
            R"("peer_id":"peer1","channel_id":"ch","auto_apply":true,"received_at_ms":10,)"
            R"("expires_at_ms":20,"apply_state":"available","delivery_mode":"live",)"
            R"("send_seq":7,"send_intent":"copy","auto_apply_superseded":true,)"
            R"("history_id":"h"})");
}

class HeldStateTest : public testing::HeldItemsTest {};

TEST_F(HeldStateTest, TheSnapshotListsHeldItemsNewestFirstKeepingLockedOnesPastExpiry) {
  auto s = E().GetState(ctx_);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->received.empty());
  EXPECT_NE(base::json::Marshal(*s)->find(R"("received":[])"), std::string::npos);

  Hold("locked", "a");
  Hold("short", "b", [&](HeldReceipt& h) { h.received.expires_at_ms = clock_.Now() + 1000; });
  Hold("long", "c", [&](HeldReceipt& h) { h.received.expires_at_ms = clock_.Now() + 2 * kTTL; });
  ApplyRequest req;
  req.receipt_id = "locked";
  auto t = E().BeginApply(ctx_, req);
  ASSERT_TRUE(t) << ErrorOf(t.error()).Text();
  ASSERT_TRUE(E().ReleaseContent(ctx_, t->lease_id));

  clock_.Advance(kTTL);
  s = E().GetState(ctx_);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->received.size(), 2u);
  EXPECT_EQ(s->received[0].receipt_id, "long");
  EXPECT_EQ(s->received[1].receipt_id, "locked");
  EXPECT_EQ(s->received[1].apply_state, "applying");
  EXPECT_FALSE(s->received[1].content.parts.empty());
}

TEST_F(HeldStateTest, TheSnapshotMarksSupersededItems) {
  Hold("s5", "five", [](HeldReceipt& h) { h.received.send_seq = 5; });
  Hold("s7", "seven", [](HeldReceipt& h) { h.received.send_seq = 7; });
  auto s = E().GetState(ctx_);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->received.size(), 2u);
  EXPECT_EQ(s->received[0].receipt_id, "s7");
  EXPECT_FALSE(s->received[0].auto_apply_superseded);
  EXPECT_TRUE(s->received[1].auto_apply_superseded);
  EXPECT_FALSE(received_->Records()[0].auto_apply_superseded);  // computed, never stored
}

TEST_F(HeldStateTest, StoppingStopsTheExpiryTimerAndClosingLetsTheHeldItemsGo) {
  Hold("r1", "a");
  ASSERT_TRUE(E().Stop(ctx_));
  EXPECT_TRUE(received_->timer_stopped());
  EXPECT_EQ(received_->Records().size(), 1u);  // a stopped engine still shows what it holds
  ASSERT_TRUE(E().Close(ctx_));
  EXPECT_TRUE(received_->Records().empty());
}

TEST_F(HeldStateTest, StoredContentEvictsUnsharedHeldItemsBeforeHistory) {
  Core& core = E().core();
  {
    std::lock_guard lock(core.hist->mu());
    core.hist->SetCleanup({true, 0, 0, {}});
  }
  const std::string blob = base::RandomHex(16);
  testing::PutBlob(core.hist->Dir(), blob, std::string(100, 'b'));
  ASSERT_TRUE(core.storage->Db().InsertHistory(testing::BlobItem("h1", 1, blob, 100)));
  {
    std::lock_guard lock(core.hist->mu());
    ASSERT_TRUE(core.hist->RefreshBytes(core.storage->Db()));
  }
  const int64_t reserved_before = core.content->Reserved();
  Hold("r1", std::string(100, 'x'));
  const int64_t held_bytes = core.content->Reserved() - reserved_before;
  ASSERT_GT(held_bytes, 0);
  core.budget->SetLimit(core.budget->Used());

  // Room a held item can give is taken from it; history stays.
  ASSERT_TRUE(core.budget->ReserveStored(held_bytes, true));
  EXPECT_EQ(received_->evictions(), std::vector<bool>{true});
  EXPECT_TRUE(received_->Records().empty());
  EXPECT_TRUE(core.storage->Db().GetHistory("h1", clock_.Now(), false));

  // Nothing held is left to evict: history goes next.
  ASSERT_TRUE(core.budget->ReserveStored(100, true));
  EXPECT_EQ(received_->evictions(), (std::vector<bool>{true, true}));
  EXPECT_FALSE(core.storage->Db().GetHistory("h1", clock_.Now(), false));
  core.content->ReturnReserved(held_bytes + 100);
}

}  // namespace
}  // namespace zuvi::engine
