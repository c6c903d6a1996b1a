// The peer-session backend's binding, state pushes, names and link paths.
#include "engine/peer/peer_backend.h"

#include <gtest/gtest.h>

#include "engine/peer/peer_test_util.h"

namespace zuvi::engine::peer {
namespace {

namespace rpc = plugin::rpc;
using testing::PeerEngine;

class PeerStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(e_.Open(ctx_, clock_, dir_.Sub("e"))); }
  void TearDown() override { e_.Close(ctx_); }
  rpc::SyncState Last() {
    auto applied = e_.plugin->Applied();
    EXPECT_FALSE(applied.empty());
    return applied.empty() ? rpc::SyncState{} : applied.back();
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  PeerEngine e_;
};

TEST_F(PeerStateTest, BindsOnceAndPushesTheFirstStateSuspendedThenActive) {
  const rpc::Bind& b = e_.plugin->bound;
  EXPECT_EQ(b.binding_id.size(), 64u);
  EXPECT_EQ(b.self_id, e_.self());
  EXPECT_EQ(b.wire_version, 1);
  EXPECT_EQ(b.backend_id, "builtin.p2p");
  EXPECT_EQ(b.transport_kind, "peer_sessions");
  EXPECT_TRUE(rpc::Validate(b));
  auto applied = e_.plugin->Applied();
  ASSERT_GE(applied.size(), 2u);
  EXPECT_EQ(applied[0].revision.value, 1u);
  EXPECT_EQ(applied[0].runtime, "suspended");
  EXPECT_EQ(applied.back().runtime, "active");
  for (size_t i = 0; i < applied.size(); ++i) {
    EXPECT_EQ(applied[i].revision.value, i + 1);
    EXPECT_EQ(applied[i].binding_id, b.binding_id);
    EXPECT_TRUE(rpc::Validate(applied[i]));
  }
  EXPECT_EQ(e_.backend->StateRevision(), applied.size());
}

TEST_F(PeerStateTest, AnUnchangedStateIsNotSentAgain) {
  const int before = e_.plugin->apply_calls;
  ASSERT_TRUE(e_.backend->Push(ctx_));
  ASSERT_TRUE(e_.backend->Push(ctx_));
  EXPECT_EQ(e_.plugin->apply_calls, before);
}

TEST_F(PeerStateTest, ARefusedStateIsRetriedWithTheSameRevision) {
  const uint64_t rev = e_.backend->StateRevision();
  e_.plugin->apply_fn = [](const rpc::SyncState&) -> base::Status {
    return base::Err(rpc::MakeError(rpc::kCodeUnavailable));
  };
  e_.Trust("peer-one");
  EXPECT_FALSE(e_.backend->Push(ctx_));
  EXPECT_EQ(e_.backend->StateRevision(), rev);
  e_.plugin->apply_fn = nullptr;
  ASSERT_TRUE(e_.backend->Push(ctx_));
  EXPECT_EQ(Last().revision.value, rev + 1);
  EXPECT_EQ(e_.backend->StateRevision(), rev + 1);
}

TEST_F(PeerStateTest, PeersAreTrustedDevicesWithAnAuthorisedBindingAndAnEndpoint) {
  e_.Trust("peer-empty", "");
  e_.Trust("peer-long", std::string(8193, 'a'));
  e_.Trust("peer-max", std::string(8192, 'b'));
  store::Binding paused = e_.Trust("peer-paused");
  ASSERT_TRUE(e_.db().SetBindingSync(paused.ID, paused.Revision, false));
  ASSERT_TRUE(e_.db().AddDevice("peer-pending", base::RandomBytes(32), "p"));
  auto r = e_.db().AddDevice("peer-gone", base::RandomBytes(32), "g");
  ASSERT_TRUE(r);
  ASSERT_TRUE(e_.db().RevokeDevice("peer-gone", r->Revision));
  ASSERT_TRUE(e_.db().SetDeviceName("peer-max", e_.db().GetDevice("peer-max")->Revision, "Max"));
  ASSERT_TRUE(e_.backend->Push(ctx_));

  rpc::SyncState s = Last();
  ASSERT_TRUE(s.peers && s.rejected);
  std::vector<std::string> ids;
  for (const auto& p : *s.peers) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"peer-max", "peer-paused"}));
  const rpc::StatePeer& max = (*s.peers)[0];
  EXPECT_EQ(max.name, "Max");
  EXPECT_EQ(max.address.size(), 8192u);
  auto d = e_.db().GetDevice("peer-max");
  auto b = e_.db().InstanceBinding("peer-max", "builtin.p2p");
  EXPECT_EQ(max.trust_revision.value, static_cast<uint64_t>(d->Revision + b->AuthRevision));
  EXPECT_EQ((*s.peers)[1].name, "reported peer-paused");
  ASSERT_EQ(s.rejected->size(), 1u);
  EXPECT_EQ((*s.rejected)[0].id, "peer-gone");
}

TEST_F(PeerStateTest, WithoutDevicesTheListsArePresentAndEmpty) {
  rpc::SyncState s = Last();
  ASSERT_TRUE(s.peers && s.rejected);
  EXPECT_TRUE(s.peers->empty());
  EXPECT_TRUE(s.rejected->empty());
  auto text = rpc::Canonical(s);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"peers\":[]"), std::string::npos);
}

TEST_F(PeerStateTest, PolicyAndLimitsFollowTheSettings) {
  ASSERT_TRUE(e_.UpdateSettings(ctx_, [](Settings& s) {
    s.limits.max_file_bytes = 0;
    s.limits.max_total_bytes = 5000;
    s.sync.files = true;
  }));
  rpc::SyncState s = Last();
  EXPECT_EQ(s.limits.max_file_bytes.value, 5000u);
  EXPECT_EQ(s.limits.max_total_bytes.value, 5000u);
  EXPECT_TRUE(s.policy.text && s.policy.images && s.policy.files);
  EXPECT_EQ(s.policy.auto_file_max_bytes.value, 0u);

  ASSERT_TRUE(e_.UpdateSettings(ctx_, [](Settings& s) {
    s.sync.files = false;
    s.backend_policies["builtin.p2p"] = BackendSyncPolicy{false, true, true, 7};
  }));
  s = Last();
  EXPECT_FALSE(s.policy.text);
  EXPECT_TRUE(s.policy.images);
  EXPECT_FALSE(s.policy.files);
  EXPECT_EQ(s.policy.auto_file_max_bytes.value, 7u);
}

TEST_F(PeerStateTest, TheDeviceNameIsCutAtACharacterBoundary) {
  ASSERT_TRUE(e_.UpdateSettings(ctx_, [](Settings& s) { s.device_name = std::string(60, 'x'); }));
  EXPECT_EQ(Last().device_name, std::string(60, 'x'));
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const Case cases[] = {
      {std::string(300, 'a'), std::string(256, 'a')},
      {std::string(255, 'a') + euro, std::string(255, 'a')},
      {std::string(253, 'a') + euro, std::string(253, 'a') + euro},
      {"short", "short"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClipName(c.in, 256), c.out) << c.in.size();
}

TEST_F(PeerStateTest, LinkPathsAsThePluginReportsThem) {
  e_.plugin->links["p-direct"] = rpc::PeerLinkStatus{"p-direct", "connected", "direct", 3, 1};
  e_.plugin->links["p-relay"] = rpc::PeerLinkStatus{"p-relay", "connected", "relay", 3, 1};
  EXPECT_EQ(e_.backend->PeerTransportPath("p-direct"), "direct");
  EXPECT_EQ(e_.backend->PeerTransportPath("p-relay"), "unknown");
  EXPECT_EQ(e_.backend->PeerTransportPath("p-none"), "unknown");
  auto probe = e_.backend->ProbePeers(ctx_, {});
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->supported);
  EXPECT_EQ(probe->links.size(), 2u);
}

TEST_F(PeerStateTest, TheRefreshCoalescesRequestsIntoOneMorePass) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  int calls = 0;
  e_.plugin->apply_fn = [&](const rpc::SyncState&) -> base::Status {
    std::unique_lock lock(mu);
    ++calls;
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return {};
  };
  e_.Trust("peer-a");
  e_.set->RefreshPeerStates();
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  // Requests while the pass runs: one more pass, which finds the state unchanged.
  e_.Trust("peer-b");
  for (int i = 0; i < 5; ++i) e_.set->RefreshPeerStates();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  e_.set->Join();
  EXPECT_EQ(calls, 2);
  e_.plugin->apply_fn = nullptr;
  rpc::SyncState s = Last();
  EXPECT_EQ(s.peers->size(), 2u);
}

}  // namespace
}  // namespace zuvi::engine::peer
