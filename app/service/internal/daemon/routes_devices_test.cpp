// Device routes over the socket: a device met by peer authentication waits for approval, is
// approved only as it was shown, renamed, its binding edited, and unpaired.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "engine/core.h"

namespace zuvi::daemon {
namespace {

std::optional<engine::DeviceBinding> BindingOf(const base::json::Value& v) {
  engine::DeviceBinding b;
  if (!base::json::Decode(v, b)) return std::nullopt;
  return b;
}

class DeviceRoutesTest : public testing::ServiceTest {
 protected:
  // A device as peer authentication records it: pending, with one pending binding.
  engine::PeerRecord Meet(uint8_t key_byte, std::string_view name) {
    auto r = svc_->engine().core().devices->RecordPeer(
        "builtin.p2p", std::vector<uint8_t>(32, key_byte), name, "addr", {}, false);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : engine::PeerRecord{};
  }

  api::PendingPeer OnlyPending() {
    auto pending = client_.Pending(ctx_);
    EXPECT_TRUE(pending.ok()) << pending.error().message();
    EXPECT_EQ(pending->size(), 1u);
    return pending->empty() ? api::PendingPeer{} : pending->front();
  }

  api::PeerStatus Approve(const api::PendingPeer& p) {
    auto approved = client_.Approve(ctx_, p.id, p.fingerprint, p.revision, p.bindings);
    EXPECT_TRUE(approved.ok()) << approved.error().message();
    return approved.value;
  }
};

TEST_F(DeviceRoutesTest, ApprovalMustEchoWhatTheUserWasShown) {
  Meet(0x11, "phone");
  const api::PendingPeer p = OnlyPending();
  EXPECT_EQ(p.name, "phone");
  ASSERT_EQ(p.bindings.size(), 1u);
  ASSERT_FALSE(p.fingerprint.empty());

  struct Case {
    const char* name;
    std::string fingerprint;
    int64_t revision;
    std::vector<api::BindingApproval> bindings;
    std::string reason;
  };
  const std::vector<Case> refused = {
      {"other fingerprint", "0000-0000", p.revision, p.bindings, "identity_mismatch"},
      {"stale revision", p.fingerprint, p.revision + 1, p.bindings, "conflict"},
      {"stale binding",
       p.fingerprint,
       p.revision,
       {{p.bindings[0].id, p.bindings[0].revision + 1}},
       "conflict"},
      {"no fingerprint", "", p.revision, p.bindings, "invalid_argument"},
      {"no revision", p.fingerprint, 0, p.bindings, "invalid_argument"},
  };
  for (const Case& c : refused) {
    auto r = client_.Approve(ctx_, p.id, c.fingerprint, c.revision, c.bindings);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(api::ReasonOf(r.status), c.reason) << c.name << ": " << r.error().message();
  }
  auto unknown = client_.Approve(ctx_, std::string(32, 'e'), p.fingerprint, p.revision, p.bindings);
  EXPECT_EQ(api::ReasonOf(unknown.status), "not_found");

  // Nothing was approved by the refusals.
  EXPECT_EQ(OnlyPending().revision, p.revision);
  const api::PeerStatus peer = Approve(p);
  EXPECT_EQ(peer.id, p.id);
  EXPECT_EQ(peer.fingerprint, p.fingerprint);
  auto status = client_.Status(ctx_);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->pending.empty());
  ASSERT_EQ(status->peers.size(), 1u);
  EXPECT_EQ(status->peers[0].id, p.id);
  // A paired device is unpaired, not rejected.
  EXPECT_EQ(api::ReasonOf(client_.Reject(ctx_, p.id)), "invalid_state");
}

TEST_F(DeviceRoutesTest, RejectForgetsTheWaitingDevice) {
  Meet(0x22, "tablet");
  const api::PendingPeer p = OnlyPending();
  ASSERT_TRUE(client_.Reject(ctx_, p.id));
  auto pending = client_.Pending(ctx_);
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->empty());
  EXPECT_EQ(api::ReasonOf(client_.Reject(ctx_, p.id)), "not_found");
}

TEST_F(DeviceRoutesTest, RenameEditBindingAndUnpairAtRevisions) {
  Meet(0x33, "laptop");
  api::PeerStatus peer = Approve(OnlyPending());

  auto stale = client_.RenamePeer(ctx_, peer.id, peer.revision + 5, "desk");
  EXPECT_EQ(api::ReasonOf(stale.status), "conflict");
  auto renamed = client_.RenamePeer(ctx_, peer.id, peer.revision, "desk");
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_EQ(renamed->name, "desk");
  EXPECT_EQ(renamed->user_name, "desk");
  EXPECT_EQ(renamed->reported_name, "laptop");
  peer = renamed.value;
  // A rename that names no name (or null) is refused, not taken for a cleared name.
  for (const std::string& body :
       {"{\"revision\":" + std::to_string(peer.revision) + "}",
        "{\"revision\":" + std::to_string(peer.revision) + ",\"name\":null}"}) {
    SCOPED_TRACE(body);
    base::Status st =
        client_.DoWithStatus(ctx_, "PATCH", "/v1/peers/" + peer.id, body, nullptr, 200);
    ASSERT_FALSE(st);
    EXPECT_EQ(api::ReasonOf(st), "invalid_argument");
    EXPECT_EQ(st.error().message(), "invalid request body: name is required");
  }
  auto kept = client_.Status(ctx_);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->peers.size(), 1u);
  EXPECT_EQ(kept->peers[0].name, "desk");
  EXPECT_EQ(kept->peers[0].revision, peer.revision);

  // The binding's sync switch alone, then its directions alone: each edit keeps the other.
  ASSERT_EQ(peer.bindings.size(), 1u);
  auto binding = BindingOf(peer.bindings[0]);
  ASSERT_TRUE(binding);
  api::BindingEdit off;
  off.revision = binding->revision;
  off.enabled = false;
  auto edited = client_.SetBindingSync(ctx_, binding->id, off);
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  auto after = BindingOf(edited.value);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->sync_enabled);
  EXPECT_EQ(after->policy, binding->policy);

  api::BindingEdit directions;
  directions.revision = after->revision;
  directions.policy = api::BindingSyncPolicy{"send_only", "disabled", "receive_only"};
  edited = client_.SetBindingSync(ctx_, binding->id, directions);
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  after = BindingOf(edited.value);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->sync_enabled);
  EXPECT_EQ(after->policy, (engine::BindingSyncPolicy{"send_only", "disabled", "receive_only"}));

  api::BindingEdit nothing;
  nothing.revision = after->revision;
  EXPECT_EQ(api::ReasonOf(client_.SetBindingSync(ctx_, binding->id, nothing).status),
            "invalid_argument");
  api::BindingEdit bad = directions;
  bad.revision = after->revision;
  bad.policy = api::BindingSyncPolicy{"sideways", "disabled", "disabled"};
  EXPECT_EQ(api::ReasonOf(client_.SetBindingSync(ctx_, binding->id, bad).status),
            "invalid_argument");

  // Unpairing at a stale revision changes nothing; at the current one the device is gone.
  EXPECT_EQ(api::ReasonOf(client_.UnpairAt(ctx_, peer.id, peer.revision + 5)), "conflict");
  auto status = client_.Status(ctx_);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(status->peers.size(), 1u);
  ASSERT_TRUE(client_.UnpairAt(ctx_, peer.id, status->peers[0].revision));
  status = client_.Status(ctx_);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->peers.empty());
  EXPECT_EQ(api::ReasonOf(client_.Unpair(ctx_, peer.id)), "not_found");
}

TEST_F(DeviceRoutesTest, UnpairWithoutRevisionAndBindingRemoval) {
  Meet(0x44, "phone");
  Meet(0x55, "watch");
  auto pending = client_.Pending(ctx_);
  ASSERT_TRUE(pending.ok());
  ASSERT_EQ(pending->size(), 2u);
  const api::PeerStatus first = Approve((*pending)[0]);
  ASSERT_TRUE(client_.Unpair(ctx_, first.id));

  const api::PendingPeer second = (*pending)[1];
  ASSERT_EQ(second.bindings.size(), 1u);
  const api::BindingApproval b = second.bindings[0];
  EXPECT_EQ(api::ReasonOf(client_.RemoveBinding(ctx_, b.id, b.revision + 3)), "conflict");
  ASSERT_TRUE(client_.RemoveBinding(ctx_, b.id, b.revision));
  EXPECT_EQ(api::ReasonOf(client_.RemoveBinding(ctx_, b.id, b.revision)), "not_found");
}

TEST_F(DeviceRoutesTest, MalformedRequestsAreRefused) {
  struct Case {
    const char* method;
    std::string target;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"DELETE", "/v1/bindings/" + std::string(32, 'a'), ""},
      {"DELETE", "/v1/bindings/" + std::string(32, 'a') + "?revision=", ""},
      {"DELETE", "/v1/bindings/" + std::string(32, 'a') + "?revision=-1", ""},
      {"DELETE", "/v1/peers/x?revision=abc", ""},
      {"PATCH", "/v1/peers/x", "[1]"},
      {"POST", "/v1/pending/x/approve", "{\"revision\":\"one\"}"},
  };
  for (const Case& c : cases) {
    base::Status st = client_.DoWithStatus(
        ctx_, c.method, c.target,
        c.body.empty() ? std::nullopt : std::optional<std::string>(c.body), nullptr, 200);
    EXPECT_EQ(api::ReasonOf(st), "invalid_argument") << c.method << " " << c.target;
  }
}

// The list is the engine's, in its order, with the keys the pairing views read.
TEST_F(DeviceRoutesTest, SyncBackendsAreTheEngines) {
  auto listed = client_.SyncBackends(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  auto engine = svc_->engine().ListSyncBackends(ctx_);
  ASSERT_TRUE(engine) << engine.error().message();
  ASSERT_EQ(listed->size(), engine->size());
  for (size_t i = 0; i < engine->size(); ++i) {
    EXPECT_EQ((*listed)[i].id, (*engine)[i].id);
    EXPECT_EQ((*listed)[i].state, (*engine)[i].state);
    EXPECT_EQ((*listed)[i].pairing, (*engine)[i].pairing);
  }
}

// The test executable has no peer-to-peer plugin beside it: the configured backend is listed as
// unavailable instead of failing the start, and copies are not handed to it.
TEST_F(DeviceRoutesTest, AMissingPeerToPeerPluginIsAnUnavailableBackend) {
  auto listed = client_.SyncBackends(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  auto it = std::find_if(listed->begin(), listed->end(),
                         [](const api::SyncBackendInfo& b) { return b.id == "builtin.p2p"; });
  ASSERT_NE(it, listed->end());
  EXPECT_EQ(it->state, "unavailable");
  EXPECT_EQ(it->implementation_id, "builtin.p2p");
  EXPECT_EQ(it->transport_kind, "peer_sessions");
  EXPECT_FALSE(it->pairing);

  api::SubmitInput in;
  in.request_id = "unavailable-p2p";
  clip::Part part;
  part.format = "text/plain";
  const std::string text = "sent nowhere";
  part.data.assign(text.begin(), text.end());
  in.snapshot.parts.push_back(part);
  auto sent = client_.Submit(ctx_, in);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_NE(sent->sync_disposition, "failed");
  EXPECT_FALSE(sent->sync_error.has_value());
}

}  // namespace
}  // namespace zuvi::daemon
