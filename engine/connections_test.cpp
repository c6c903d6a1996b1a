#include "engine/connections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/clock.h"
#include "engine/device_test_util.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::FakeDeviceDirectory;
using testing::FixtureEngine;
using testing::MessageOf;
using testing::TempDir;
using testing::TestDevice;

// Lets each probe wait until every probe of a refresh has begun, which only happens when they run
// at the same time. A failure guard ends the wait after 10 s of real time.
class Meeting {
 public:
  explicit Meeting(int expected) : expected_(expected) {}
  bool Arrive() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const int expected_;
  int arrived_ = 0;
};

struct ProbeCall {
  std::vector<std::string> ids;
  std::optional<int64_t> deadline;
  bool met = false;  // every probe of the refresh was running at once
};

class ScriptedProbe final : public PeerLinkProbe {
 public:
  ScriptedProbe(Meeting* meeting, bool supported, std::optional<base::Error> err = std::nullopt)
      : meeting_(meeting), supported_(supported), err_(std::move(err)) {}
  base::Result<PeerProbeResult> ProbePeers(const base::Context& ctx,
                                           const std::vector<std::string>& ids) override {
    ProbeCall call{ids, ctx.Deadline(), meeting_ == nullptr || meeting_->Arrive()};
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(call));
    }
    if (err_) return base::Err(*err_);
    PeerProbeResult r;
    r.supported = supported_;
    return r;
  }
  std::vector<ProbeCall> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Meeting* meeting_;
  const bool supported_;
  const std::optional<base::Error> err_;
  std::mutex mu_;
  std::vector<ProbeCall> calls_;
};

class ProbingPeers final : public PeerBackends {
 public:
  explicit ProbingPeers(std::vector<std::shared_ptr<PeerLinkProbe>> probes)
      : probes_(std::move(probes)) {}
  bool Any() const override { return true; }
  bool SupportsRuntimeGeneration() const override { return false; }
  void SyncPeerStates(const PeerRunState& state) override {
    std::lock_guard lock(mu_);
    pushes_.push_back(state);
  }
  std::vector<std::shared_ptr<PeerLinkProbe>> Probes() override { return probes_; }
  std::vector<PeerRunState> pushes() {
    std::lock_guard lock(mu_);
    return pushes_;
  }

 private:
  const std::vector<std::shared_ptr<PeerLinkProbe>> probes_;
  std::mutex mu_;
  std::vector<PeerRunState> pushes_;
};

class ConnectionsTest : public ::testing::Test {
 protected:
  // Creates and starts an engine over the given probes (no peer backend at all when none).
  void Open(std::vector<std::shared_ptr<PeerLinkProbe>> probes, bool peers = true) {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    if (peers) {
      auto p = std::make_unique<ProbingPeers>(std::move(probes));
      peers_ = p.get();
      o.neighbours.peers = std::move(p);
    }
    auto d = std::make_unique<FakeDeviceDirectory>();
    devices_ = d.get();
    devices_->Set({TestDevice("dev-a"), TestDevice("dev-b"), TestDevice("dev-r", "revoked")});
    o.neighbours.devices = std::move(d);
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), /*start=*/true));
  }
  void TearDown() override { engine_.Close(ctx_); }
  uint64_t Revision() {
    auto s = engine_->GetState(ctx_);
    EXPECT_TRUE(s);
    return s ? s->revision : 0;
  }
  // The next n events, as (kind, object id) pairs.
  std::vector<std::pair<std::string, std::string>> Events(Subscription& sub, int n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) {
      auto ev = sub.Next(ctx_);
      EXPECT_TRUE(ev);
      if (!ev) break;
      EXPECT_EQ((*ev)->objects.size(), 1u);
      out.emplace_back((*ev)->kind, (*ev)->objects.empty() ? "" : (*ev)->objects[0].id);
    }
    return out;
  }

  TempDir dir_;
  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background(clock_);
  ProbingPeers* peers_ = nullptr;
  FakeDeviceDirectory* devices_ = nullptr;
  FixtureEngine engine_;
};

TEST_F(ConnectionsTest, ProbesEveryBackendAtOnceAndPublishesEveryListedDevice) {
  Meeting meeting(3);
  auto a = std::make_shared<ScriptedProbe>(&meeting, true);
  auto b = std::make_shared<ScriptedProbe>(&meeting, true);
  auto c = std::make_shared<ScriptedProbe>(&meeting, true,
                                           base::Error("peer.c: link inspection failed"));
  Open({a, b, c});
  const size_t pushes = peers_->pushes().size();
  auto sub = engine_->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);

  auto got = engine_->RefreshConnections(ctx_, "");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<Device>{TestDevice("dev-a"), TestDevice("dev-b")}));
  for (const auto& probe : {a, b, c}) {
    const std::vector<ProbeCall> calls = probe->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].ids.empty());  // every peer
    EXPECT_EQ(calls[0].deadline, clock_.Now() + kConnectionProbeTimeoutMs);
    EXPECT_TRUE(calls[0].met) << "the probes did not run in parallel";
  }
  // Every backend could probe (a failed probe still counts as able): no network change.
  EXPECT_EQ(peers_->pushes().size(), pushes);
  EXPECT_EQ(Events(**sub, 2), (std::vector<std::pair<std::string, std::string>>{
                                  {"devices", "dev-a"}, {"devices", "dev-b"}}));
}

TEST_F(ConnectionsTest, BackendsThatCannotProbeRaiseTheNetworkGenerationOnce) {
  Open({std::make_shared<ScriptedProbe>(nullptr, false),
        std::make_shared<ScriptedProbe>(nullptr, true),
        std::make_shared<ScriptedProbe>(nullptr, false)});
  const std::vector<PeerRunState> before = peers_->pushes();
  ASSERT_FALSE(before.empty());

  ASSERT_TRUE(engine_->RefreshConnections(ctx_, ""));
  const std::vector<PeerRunState> after = peers_->pushes();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back().network_generation, before.back().network_generation + 1);
  EXPECT_TRUE(after.back().run);
}

TEST_F(ConnectionsTest, OneDeviceIsProbedAloneAndOnlyItsChangeIsPublished) {
  auto a = std::make_shared<ScriptedProbe>(nullptr, true);
  Open({a});
  auto sub = engine_->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  const uint64_t rev = Revision();

  auto got = engine_->RefreshConnections(ctx_, "dev-b");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size(), 2u);  // the whole list
  ASSERT_EQ(a->calls().size(), 1u);
  EXPECT_EQ(a->calls()[0].ids, std::vector<std::string>{"dev-b"});
  EXPECT_EQ(Events(**sub, 1),
            (std::vector<std::pair<std::string, std::string>>{{"devices", "dev-b"}}));
  EXPECT_EQ(Revision(), rev + 1);
}

TEST_F(ConnectionsTest, MissingRevokedOrUnreadableDevicesAreRefusedBeforeAnyProbe) {
  auto a = std::make_shared<ScriptedProbe>(nullptr, true);
  Open({a});
  for (std::string_view id : {"dev-x", "dev-r"}) {
    auto got = engine_->RefreshConnections(ctx_, id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(CodeOf(got), "not_found") << id;
    EXPECT_EQ(MessageOf(got.error()), "no such device or binding") << id;
  }
  devices_->FailLoad(base::Error("store: disk I/O error"));
  auto got = engine_->RefreshConnections(ctx_, "dev-a");
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got), "unavailable");
  EXPECT_EQ(MessageOf(got.error()), "the device database failed");
  EXPECT_TRUE(ErrorOf(got.error()).retryable);
  EXPECT_TRUE(a->calls().empty());
}

TEST_F(ConnectionsTest, ADeviceListFailureIsReturnedAndPublishesNothing) {
  Open({std::make_shared<ScriptedProbe>(nullptr, true)});
  const uint64_t rev = Revision();
  devices_->FailList(NewRetryableErr(codes::kUnavailable, "the device database failed"));
  auto got = engine_->RefreshConnections(ctx_, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(ErrorOf(got.error()), (Error{"unavailable", "the device database failed", true, 0}));
  devices_->FailList(base::Error("unmapped"));  // a list failure still leaves as an engine error
  EXPECT_EQ(CodeOf(engine_->RefreshConnections(ctx_, "")), "internal");
  devices_->FailList(std::nullopt);
  EXPECT_EQ(Revision(), rev);
}

TEST_F(ConnectionsTest, RefusedUnlessRunningAndActive) {
  Open({std::make_shared<ScriptedProbe>(nullptr, true)});
  ASSERT_TRUE(engine_->SetRuntimeState(ctx_, "suspended"));
  auto got = engine_->RefreshConnections(ctx_, "");
  EXPECT_EQ(CodeOf(got), "suspended");
  EXPECT_EQ(MessageOf(got.error()), "the host suspended networking");
  ASSERT_TRUE(engine_->Stop(ctx_));
  got = engine_->RefreshConnections(ctx_, "");
  EXPECT_EQ(CodeOf(got), "invalid_state");
  EXPECT_EQ(MessageOf(got.error()), "the engine is not running");
  ASSERT_TRUE(engine_->Close(ctx_));
  EXPECT_EQ(CodeOf(engine_->RefreshConnections(ctx_, "")), "closed");
}

TEST_F(ConnectionsTest, RefusedWithoutAPeerBackend) {
  Open({}, /*peers=*/false);
  auto got = engine_->RefreshConnections(ctx_, "");
  EXPECT_EQ(CodeOf(got), "unsupported");
  EXPECT_EQ(MessageOf(got.error()), "no peer-to-peer backend is installed");
}

}  // namespace
}  // namespace zuvi::engine
