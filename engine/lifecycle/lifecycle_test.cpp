#include "engine/lifecycle/lifecycle.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/engine.h"
#include "engine/engine_test_util.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::FakePeers;
using testing::Latch;
using testing::MessageOf;
using testing::NameLogger;
using testing::OpenEngine;
using testing::TempDir;

std::vector<std::string> Drain(Subscription& sub) {
  std::vector<std::string> kinds;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  for (;;) {
    auto e = sub.Next(ctx);
    if (!e) break;
    kinds.push_back((*e)->kind);
  }
  return kinds;
}

// Storage that delegates to the real store but reports a failed close.
class FailingClose final : public Storage {
 public:
  explicit FailingClose(std::unique_ptr<Storage> inner) : inner_(std::move(inner)) {}
  base::Result<std::optional<std::vector<uint8_t>>> Meta(std::string_view k) override {
    return inner_->Meta(k);
  }
  base::Status SetMeta(std::string_view k, std::span<const uint8_t> v) override {
    return inner_->SetMeta(k, v);
  }
  base::Status SetMetaDurable(const base::Context& c, std::string_view k,
                              std::span<const uint8_t> v) override {
    return inner_->SetMetaDurable(c, k, v);
  }
  base::Result<HistoryCapacity> ImportCapacity() override { return inner_->ImportCapacity(); }
  base::Status InterruptPending(int64_t now) override { return inner_->InterruptPending(now); }
  store::Store& Db() override { return inner_->Db(); }
  base::Status Close() override {
    (void)inner_->Close();
    return base::Err("disk gone");
  }

 private:
  std::unique_ptr<Storage> inner_;
};

class LifecycleTest : public ::testing::Test {
 protected:
  Options Full() {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.logger = &logger_;
    return o;
  }
  // The tests own and close the engine themselves: some check Close's own outcome.
  std::unique_ptr<Engine> Make(Options o) {
    std::unique_ptr<Engine> e;
    EXPECT_TRUE(OpenEngine(ctx_, std::move(o), e));
    return e;
  }
  TempDir dir_;
  NameLogger logger_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(LifecycleTest, StartStopAndTheirEvents) {
  auto e = Make(Full());
  auto sub = e->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub.has_value());
  ASSERT_TRUE(e->Start(ctx_).has_value());
  EXPECT_EQ(e->GetState(ctx_)->lifecycle, Lifecycle::kRunning);
  base::Status again = e->Start(ctx_);
  EXPECT_EQ(MessageOf(again.error()), "the engine was already started");
  ASSERT_TRUE(e->Stop(ctx_).has_value());
  EXPECT_EQ(e->GetState(ctx_)->lifecycle, Lifecycle::kStopped);
  ASSERT_TRUE(e->Stop(ctx_).has_value());  // only waits
  EXPECT_EQ(Drain(**sub),
            (std::vector<std::string>{"lifecycle", "lifecycle", "lifecycle", "lifecycle"}));
  EXPECT_EQ(CodeOf(e->Start(ctx_)), "invalid_state");
  ASSERT_TRUE(e->Close(ctx_).has_value());
  auto end = (*sub)->Next(ctx_);
  EXPECT_TRUE(end.error().Is(base::kErrEOF));
  // The engine's own lifecycle lines; the history may log beside them (a clock the kernel does
  // not hold synchronised, say).
  std::vector<std::string> names;
  for (const std::string& n : logger_.names()) {
    if (n.starts_with("engine.")) names.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"engine.created", "engine.started", "engine.stopped",
                                             "engine.closed"}));
}

TEST_F(LifecycleTest, StopOnACreatedEngineIsImmediate) {
  auto e = Make(Full());
  ASSERT_TRUE(e->Stop(ctx_).has_value());
  EXPECT_EQ(e->GetState(ctx_)->lifecycle, Lifecycle::kStopped);
  EXPECT_EQ(MessageOf(e->Start(ctx_).error()), "the engine was already started");
}

TEST_F(LifecycleTest, RuntimeStateAndNetworkChanges) {
  auto e = Make(Full());
  base::Status paused = e->SetRuntimeState(ctx_, "paused");
  EXPECT_EQ(ErrorOf(paused.error()), (Error{"invalid_argument", "unknown runtime state"}));
  EXPECT_EQ(ErrorOf(e->NotifyNetworkChanged(ctx_).error()),
            (Error{"invalid_state", "the engine is not running"}));

  auto sub = e->SubscribeEvents(ctx_);
  ASSERT_TRUE(e->SetRuntimeState(ctx_, "active").has_value());
  EXPECT_TRUE(Drain(**sub).empty());  // unchanged: no event
  ASSERT_TRUE(e->SetRuntimeState(ctx_, "suspended").has_value());
  EXPECT_EQ(Drain(**sub), (std::vector<std::string>{"runtime", "capabilities"}));

  ASSERT_TRUE(e->Start(ctx_).has_value());  // running without a run
  EXPECT_EQ(e->GetState(ctx_)->lifecycle, Lifecycle::kRunning);
  EXPECT_EQ(ErrorOf(e->NotifyNetworkChanged(ctx_).error()),
            (Error{"suspended", "the host suspended networking"}));
  ASSERT_TRUE(e->SetRuntimeState(ctx_, "active").has_value());
  EXPECT_EQ(ErrorOf(e->NotifyNetworkChanged(ctx_).error()),
            (Error{"unsupported", "no peer-to-peer backend is installed"}));
  ASSERT_TRUE(e->Close(ctx_).has_value());
}

TEST_F(LifecycleTest, PeerRuntimeGenerationAdvancesPerRun) {
  struct Case {
    std::optional<std::vector<uint8_t>> stored;
    uint64_t want_generation;
    std::optional<std::vector<uint8_t>> want_stored;
    bool warned;
  };
  const std::vector<uint8_t> five = {0, 0, 0, 0, 0, 0, 0, 5};
  const std::vector<uint8_t> six = {0, 0, 0, 0, 0, 0, 0, 6};
  const std::vector<uint8_t> ones(8, 0xFF);
  const Case cases[] = {
      {std::nullopt, 1, std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}, false},
      {five, 6, six, false},
      {ones, 0, ones, true},
      {std::vector<uint8_t>(8, 0), 0, std::vector<uint8_t>(8, 0), true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    NameLogger logger;
    Options o;
    o.data_dir = dir.Sub("profile");
    o.logger = &logger;
    if (c.stored) {
      // Seed the stored generation through a first engine's store.
      Options seed;
      seed.data_dir = o.data_dir;
      seed.migration_mode = true;
      auto first = Make(std::move(seed));
      ASSERT_TRUE(first->core().storage->SetMeta(kMetaRuntimeGeneration, *c.stored).has_value());
      ASSERT_TRUE(first->Close(ctx_).has_value());
    }
    auto peers = std::make_unique<FakePeers>(true, nullptr);
    FakePeers* p = peers.get();
    o.neighbours.peers = std::move(peers);
    auto e = Make(std::move(o));
    ASSERT_TRUE(e->Start(ctx_).has_value());
    EXPECT_EQ(e->lifecycle().RuntimeGeneration(), c.want_generation);
    EXPECT_EQ(*e->core().storage->Meta(kMetaRuntimeGeneration), c.want_stored);
    const auto names = logger.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "sync.runtime_generation_unavailable"),
              c.warned ? 1 : 0);
    ASSERT_TRUE(e->NotifyNetworkChanged(ctx_).has_value());
    ASSERT_TRUE(e->Close(ctx_).has_value());
    std::lock_guard lock(p->mu);
    ASSERT_GE(p->pushes.size(), 3u);  // run up, network change, teardown
    EXPECT_TRUE(p->pushes[0].run);
    EXPECT_EQ(p->pushes[1].network_generation, 1u);
    EXPECT_FALSE(p->pushes.back().run);
  }
}

TEST_F(LifecycleTest, CloseUnderConcurrentCallsWithAnEndedContext) {
  Options o = Full();
  o.neighbours.peers = std::make_unique<FakePeers>(false, nullptr);
  auto e = Make(std::move(o));
  ASSERT_TRUE(e->Start(ctx_).has_value());
  std::atomic<int> closed_seen{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (;;) {
        auto st = e->GetState(ctx_);
        if (!st) {
          EXPECT_TRUE(IsShared(st.error(), ErrClosed()));
          ++closed_seen;
          return;
        }
      }
    });
  }
  auto [short_ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  base::Status early = e->Close(short_ctx);
  if (!early) {
    EXPECT_EQ(CodeOf(early), "cancelled");
  }
  ASSERT_TRUE(e->Close(ctx_).has_value());  // the real outcome
  for (auto& t : callers) t.join();
  EXPECT_EQ(closed_seen.load(), 4);
  EXPECT_EQ(CodeOf(e->SubscribeEvents(ctx_)), "closed");
  EXPECT_EQ(CodeOf(e->NotifyNetworkChanged(ctx_)), "closed");
  EXPECT_EQ(CodeOf(e->SetRuntimeState(ctx_, "active")), "closed");
}

TEST_F(LifecycleTest, CloseWaitsForABlockedCallAndStopsNewOnes) {
  Latch hold;
  Options o = Full();
  auto peers = std::make_unique<FakePeers>(false, &hold);
  FakePeers* p = peers.get();
  o.neighbours.peers = std::move(peers);
  auto e = Make(std::move(o));
  // SetRuntimeState on a created engine pushes the peer state: the call blocks there.
  std::thread call([&] { EXPECT_TRUE(e->SetRuntimeState(ctx_, "suspended").has_value()); });
  p->WaitEntered();

  base::ManualClock clock;
  auto [deadline_ctx, unused] = base::WithTimeout(base::Context::Background(clock), 5);
  std::thread closer([&] {
    base::Status st = e->Close(deadline_ctx);
    EXPECT_EQ(CodeOf(st), "timeout");
  });
  // New calls are refused as soon as closing began; the blocked one is still in flight.
  for (;;) {
    auto st = e->GetState(ctx_);
    if (!st) {
      EXPECT_TRUE(IsShared(st.error(), ErrClosed()));
      break;
    }
    std::this_thread::yield();
  }
  clock.Advance(5);  // the closer's context ends before the close sequence can finish
  closer.join();
  hold.Open();
  call.join();
  ASSERT_TRUE(e->Close(ctx_).has_value());
}

TEST_F(LifecycleTest, CloseFailureIsReportedToEveryCloser) {
  Options o = Full();
  o.open_storage = [](const std::string& path,
                      base::Clock& clock) -> base::Result<std::unique_ptr<Storage>> {
    ZUVI_ASSIGN_OR_RETURN(auto inner, OpenSqliteStorage(path, clock));
    return std::unique_ptr<Storage>(std::make_unique<FailingClose>(std::move(inner)));
  };
  auto e = Make(std::move(o));
  for (int i = 0; i < 2; ++i) {
    base::Status st = e->Close(ctx_);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(ErrorOf(st.error()), (Error{"unavailable", "cannot confirm engine storage closure"}));
  }
  const auto names = logger_.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "engine.closed"), 0);
  // The lock was still released.
  auto lock = LockDir(dir_.Sub("profile/zuvi.lock"));
  EXPECT_TRUE(lock.has_value());
}

TEST_F(LifecycleTest, DestroyingAnUnclosedEngineClosesIt) {
  auto e = Make(Full());
  ASSERT_TRUE(e->Start(ctx_).has_value());
  e.reset();
  auto lock = LockDir(dir_.Sub("profile/zuvi.lock"));
  EXPECT_TRUE(lock.has_value());
}

}  // namespace
}  // namespace zuvi::engine

namespace zuvi::engine {
namespace {

TEST_F(LifecycleTest, StopDuringStartFailsTheStartAsCancelled) {
  Latch hold;
  Options o = Full();
  auto peers = std::make_unique<FakePeers>(false, &hold);
  FakePeers* p = peers.get();
  o.neighbours.peers = std::move(peers);
  auto e = Make(std::move(o));
  std::thread starter([&] {
    base::Status st = e->Start(ctx_);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(ErrorOf(st.error()), (Error{"cancelled", "the engine was stopped while starting"}));
  });
  p->WaitEntered();  // the run is coming up
  // A stop whose context ends early returns its context error; the stop goes on.
  auto [ended, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_EQ(CodeOf(e->Stop(ended)), "cancelled");
  hold.Open();
  starter.join();
  ASSERT_TRUE(e->Stop(ctx_).has_value());
  EXPECT_EQ(e->GetState(ctx_)->lifecycle, Lifecycle::kStopped);
  ASSERT_TRUE(e->Close(ctx_).has_value());
}

}  // namespace
}  // namespace zuvi::engine

namespace zuvi::engine {
namespace {

TEST_F(LifecycleTest, LostAuditStoreOnlyWarnsAndMigrationNeverOpensIt) {
  int opened = 0;
  const auto failing = [&opened](
                           const std::string&,
                           std::function<void()>) -> base::Result<std::unique_ptr<AuditRecorder>> {
    ++opened;
    return base::Err("audit: disk full");
  };
  Options full = Full();
  full.open_audit = failing;
  auto e = Make(std::move(full));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(e->core().nb.audit->Generation(), 0u);
  const auto names = logger_.names();
  EXPECT_NE(std::find(names.begin(), names.end(),
                      "audit store unavailable; continuing without local audit log"),
            names.end());
  ASSERT_TRUE(e->Close(ctx_).has_value());

  Options migration = Full();
  migration.migration_mode = true;
  migration.open_audit = failing;
  auto m = Make(std::move(migration));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(opened, 1);
  ASSERT_TRUE(m->Close(ctx_).has_value());
}

}  // namespace
}  // namespace zuvi::engine
