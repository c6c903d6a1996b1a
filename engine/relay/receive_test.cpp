#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/relay/relay_test_util.h"
#include "engine/relay/routes.h"
#include "engine/submit/operations.h"
#include "internal/identity/handshake.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::HandoffOffer;
using testing::Upload;

class RelayReceiveTest : public testing::RelayReceiveFixture {
 protected:
  // Offers s over the sender's session with its first chunk; the ID of the receive operation
  // that starts, or "".
  std::string ReceiveOverTheSession(const testing::Sealed& s) {
    EXPECT_TRUE(coordinator_->OnHandoffOffer(sender_id_, HandoffOffer(s)).accept);
    EXPECT_EQ(coordinator_->OnHandoffChunk(sender_id_, s.transfer_id, 0, s.chunks[0], -1).status,
              "recorded");
    std::string op;
    EXPECT_TRUE(Eventually([&] { return !(op = ReceiveOp("receiving")).empty(); }));
    return op;
  }

  // A text whose one chunk is sealed under another key than its envelope carries: the relay
  // takes it, the engine cannot open it.
  testing::Sealed SealUnopenable(const std::string& text) {
    const testing::TextPlaintext t = testing::MakeTextPlaintext(sender_id_, text, clock_.Now());
    return Seal(*sender_, t.clip_id, t.plain, 0, /*wrong_key=*/true);
  }

  // What the store knows of s from the sender; nullopt on a store error.
  std::optional<store::RelayReceipt> ReceiptOf(const testing::Sealed& s) {
    auto r = a_.db().LookupRelayReceipt(sender_id_, s.transfer_id, s.envelope.sig, clock_.Now(),
                                        600'000);
    if (!r) return std::nullopt;
    return *r;
  }
};

TEST_F(RelayReceiveTest, SealedTransfersLandInHistory) {
  const struct {
    const char* name;
    Upload how;
    size_t text_bytes;
    int64_t chunk_size;
  } cases[] = {
      {"inline", Upload::kInline, 200, 0},
      {"direct", Upload::kDirect, 100'000, 0},
      {"presigned", Upload::kPresigned, 5'000, 0},
      {"several chunks", Upload::kPresigned, 700'000, 262'144},
  };
  size_t want = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::Sealed s = SealText(std::string(c.text_bytes, 'x') + c.name, c.chunk_size);
    ASSERT_TRUE(Post(s, c.how));
    ++want;
    ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == want; }));
    // Committed transfers are acknowledged and leave the mailbox.
    ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  }
  EXPECT_EQ(ReceiveStates(), std::vector<std::string>(want, "committed"));
}

}  // namespace
}  // namespace zuvi::engine::relay

namespace zuvi::engine::relay {
namespace {

TEST_F(RelayReceiveTest, TransfersPostedWhileTheReceiverWasDownAreCaughtUp) {
  ASSERT_TRUE(EnableRelay(false));
  ASSERT_FALSE(coordinator_->SnapshotClient().has_value());
  ASSERT_TRUE(Post(SealText("while away"), Upload::kDirect));
  ASSERT_TRUE(Post(SealText(std::string(600'000, 'y'), 262'144), Upload::kPresigned));
  ASSERT_TRUE(EnableRelay(true));
  // The start-up listing admits one; the end of that assembly lists again for the other.
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 2; }))
      << ::testing::PrintToString(ReceiveStates()) << " waiting " << Waiting();
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
}

TEST_F(RelayReceiveTest, OverCapTransferIsDeletedFromTheMailbox) {
  ASSERT_TRUE(EnableRelay(false));
  ASSERT_TRUE(Post(SealText(std::string(5'000, 'z')), Upload::kDirect));
  ASSERT_EQ(Waiting(), 1u);
  ASSERT_TRUE(EnableRelay(true, 1'000));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  EXPECT_EQ(HistoryFrom(sender_id_), 0u);
  EXPECT_TRUE(ReceiveStates().empty());
}

TEST_F(RelayReceiveTest, MalformedClipHeaderFailsAndTheCopyIsDeleted) {
  // A header whose transfer ID differs from the envelope's.
  testing::Sealed good = SealText("header");
  wire::Clip c;
  c.t = "clip";
  c.id = base::RandomHex(16);
  c.origin = sender_id_;
  c.hash = "00";
  c.parts.push_back(wire::PartMeta{"fmt", "text/plain", 3, 0});
  relaycrypto::Bytes plain = relaycrypto::EncodePlaintextHeader(c).value();
  plain.insert(plain.end(), {'a', 'b', 'c'});
  const testing::Sealed bad = Seal(*sender_, good.transfer_id, plain, 0);
  ASSERT_TRUE(Post(bad, Upload::kInline));
  ASSERT_TRUE(Eventually([&] { return ReceiveStates() == std::vector<std::string>{"failed"}; }));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  EXPECT_EQ(HistoryFrom(sender_id_), 0u);
}

TEST_F(RelayReceiveTest, DiscardBeforeCommitDeletesTheRelayCopy) {
  const testing::Sealed s = SealText(std::string(700'000, 'd'), 262'144);
  auto created = Create(s, Upload::kPresigned);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(UploadChunk(s, *created, 0));
  std::string op;
  ASSERT_TRUE(Eventually([&] { return !(op = ReceiveOp("receiving")).empty(); }));
  ASSERT_TRUE(a_.engine->DiscardReceive(ctx_, op));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  EXPECT_EQ(ReceiveStates(), std::vector<std::string>{"discarded"});
  // The sender learns it over the session too.
  rpc::RelayHandoffOffer offer = HandoffOffer(s);
  const rpc::RelayHandoffAck ack = coordinator_->OnHandoffOffer(sender_id_, offer);
  EXPECT_FALSE(ack.accept);
  EXPECT_EQ(ack.reason, "discarded");
  EXPECT_EQ(coordinator_->OnHandoffChunk(sender_id_, s.transfer_id, 1, s.chunks[1], -1).status,
            "discarded");
  EXPECT_EQ(HistoryFrom(sender_id_), 0u);
}

TEST_F(RelayReceiveTest, ProfilesBecomeRoutesOnlyWhenTheyBelongToThePeer) {
  auto mailbox_of = [&](const relaycrypto::Signer& who) {
    return relaycrypto::DeriveMailboxID(server_->origin(), who.Public()).value();
  };
  const auto other = relaycrypto::IdentitySigner(
      identity::Identity::FromSeed(std::vector<uint8_t>(32, 9)).value());
  rpc::RelayProfile plain;
  plain.relay_origin = server_->origin();
  plain.mailbox_id = mailbox_of(*sender_);
  plain.delivery_token = "token-for-a";
  plain.max_bytes = 5'000;
  plain.epoch = 1;
  auto sign = [&](rpc::RelayProfile p, std::string_view recipient) {
    p.signature = relaycrypto::EncodeRelayBase64(
        sender_identity_->SignRelayProfile(SignedProfileMessage(recipient, p)));
    return p;
  };
  const std::string self = a_.self();
  rpc::RelayProfile other_key = plain;
  other_key.mailbox_id = mailbox_of(*other);
  rpc::RelayProfile other_origin = plain;
  other_origin.relay_origin = "https://elsewhere.example";
  rpc::RelayProfile cap_changed = sign(plain, self);
  cap_changed.max_bytes = 6'000;
  rpc::RelayProfile epoch_changed = sign(plain, self);
  epoch_changed.epoch = 2;
  rpc::RelayProfile images_changed = sign(plain, self);
  images_changed.original_images = true;
  const struct {
    const char* name;
    rpc::RelayProfile profile;
    bool multi;
    bool stored;
  } cases[] = {
      {"plain", plain, false, true},
      {"mailbox of another key", other_key, false, false},
      {"another relay origin", other_origin, false, false},
      {"signed for this device", sign(plain, self), true, true},
      {"signed for another device", sign(plain, other->DeviceID()), true, false},
      {"unsigned multi-origin", plain, true, false},
      {"cap changed after signing", cap_changed, true, false},
      {"epoch changed after signing", epoch_changed, true, false},
      {"image flags are not signed", images_changed, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(a_.db().DeleteRelayRoute(sender_id_));
    ASSERT_FALSE(coordinator_->RouteReady(sender_id_));
    coordinator_->OnProfile(sender_id_, c.profile, c.multi);
    EXPECT_EQ(coordinator_->RouteReady(sender_id_), c.stored);
    auto route = a_.db().GetRelayRoute(sender_id_);
    ASSERT_EQ(route.has_value(), c.stored);
    if (c.stored) {
      EXPECT_EQ(route->MailboxID, plain.mailbox_id);
      EXPECT_EQ(route->MultiOrigin, c.multi);
      EXPECT_EQ(route->OriginalImages, c.profile.original_images);
    }
  }
}

TEST_F(RelayReceiveTest, IssuedProfilesKeepTheirTokenAndForgettingRevokesIt) {
  auto [again, ok] = coordinator_->ProvideProfile(sender_id_, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(again.delivery_token, profile_.delivery_token);
  EXPECT_EQ(again.mailbox_id, profile_.mailbox_id);
  EXPECT_EQ(again.max_bytes, kDefaultRelayMaxBytes);
  EXPECT_FALSE(again.original_images || again.original_images_v2);
  EXPECT_TRUE(again.signature.empty());
  auto [signed_profile, signed_ok] = coordinator_->ProvideProfile(sender_id_, true);
  ASSERT_TRUE(signed_ok);
  const auto sig = relaycrypto::DecodeRelayBase64(signed_profile.signature).value();
  const auto pk = ReceiverSigner()->Public();
  EXPECT_TRUE(
      identity::VerifyRelayProfile(pk, SignedProfileMessage(sender_id_, signed_profile), sig));
  // An untrusted peer gets none.
  auto [none, none_ok] = coordinator_->ProvideProfile("unknown-device", false);
  EXPECT_FALSE(none_ok);

  // Once a transfer came through, the mailbox loop's start-up registration is behind us.
  ASSERT_TRUE(Post(SealText("before revocation"), Upload::kInline));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 1; }));
  coordinator_->RevokePeer(sender_id_, true);
  EXPECT_FALSE(a_.db().GetRelayToken(sender_id_, server_->origin()).has_value());
  const testing::Sealed s = SealText("after revocation");
  EXPECT_FALSE(Post(s, Upload::kInline));
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    out.push_back(e.path().string());
  }
  return out;
}

// A file of several chunks reaches the received-file cache whole, whether the chunk with its
// header came first (its body then goes straight into a file of its own) or last, and its receive
// leaves nothing staged behind.
TEST_F(RelayReceiveTest, AFileOfSeveralChunksArrivesWholeAndLeavesNoStaging) {
  const std::string inbox = (dir_.path() / "a" / "inbox").string();
  std::vector<std::string> bodies;
  for (bool header_first : {true, false}) {
    SCOPED_TRACE(header_first ? "header first" : "header last");
    std::string body(600'000, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
      body[i] = static_cast<char>((i * 7 + (header_first ? 1 : 2)) % 251);
    }
    const testing::TextPlaintext t =
        testing::MakeFilePlaintext(sender_id_, "f.bin", body, clock_.Now());
    const testing::Sealed s = Seal(*sender_, t.clip_id, t.plain, 262'144);
    ASSERT_EQ(s.chunks.size(), 3u);
    if (header_first) {
      ASSERT_TRUE(Post(s, Upload::kPresigned));
    } else {
      // The first transfer was acknowledged once its assembly had ended: only then is the next
      // one admitted.
      ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
      rpc::RelayHandoffOffer offer = HandoffOffer(s);
      offer.relay_uploaded_bitmap = relaycrypto::EncodeBitmap(relaycrypto::NewBitmap(3));
      ASSERT_TRUE(coordinator_->OnHandoffOffer(sender_id_, offer).accept);
      for (int64_t i : {2, 1, 0}) {
        EXPECT_EQ(
            coordinator_
                ->OnHandoffChunk(sender_id_, s.transfer_id, i, s.chunks[static_cast<size_t>(i)], 5)
                .status,
            "recorded");
      }
    }
    bodies.push_back(body);
    ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == bodies.size(); }))
        << ::testing::PrintToString(ReceiveStates());
    ASSERT_TRUE(Eventually([&] { return Entries(inbox + "/zuvi-recv").empty(); }))
        << ::testing::PrintToString(Entries(inbox + "/zuvi-recv"));
  }
  std::vector<std::string> cached;
  for (const std::string& path : Entries(inbox + "/file-cache")) {
    if (std::filesystem::is_regular_file(path))
      cached.push_back(base::ReadFile(path, 1 << 20).value());
  }
  std::sort(cached.begin(), cached.end());
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(cached, bodies);
}

TEST_F(RelayReceiveTest, ChunksHandedOverTheSessionCompleteTheTransfer) {
  const testing::Sealed s = SealText(std::string(700'000, 'h'), 262'144);
  rpc::RelayHandoffOffer offer = HandoffOffer(s);

  // An envelope offered by another peer than its sender touches nothing.
  rpc::RelayHandoffAck stranger = coordinator_->OnHandoffOffer("another-peer", offer);
  EXPECT_FALSE(stranger.accept);
  EXPECT_EQ(stranger.reason, "invalid_argument");

  relaycrypto::Bitmap uploaded = relaycrypto::NewBitmap(3);
  relaycrypto::SetBit(uploaded, 0);
  offer.relay_uploaded_bitmap = relaycrypto::EncodeBitmap(uploaded);
  rpc::RelayHandoffAck ack = coordinator_->OnHandoffOffer(sender_id_, offer);
  ASSERT_TRUE(ack.accept) << ack.reason;
  relaycrypto::Bitmap want = relaycrypto::NewBitmap(3);
  relaycrypto::SetBit(want, 1);
  relaycrypto::SetBit(want, 2);
  EXPECT_EQ(ack.want_p2p_bitmap, relaycrypto::EncodeBitmap(want));

  relaycrypto::Bytes broken = s.chunks[1];
  broken[10] ^= 1;
  EXPECT_EQ(coordinator_->OnHandoffChunk(sender_id_, s.transfer_id, 1, broken, -1).status,
            "rejected");
  EXPECT_EQ(coordinator_->OnHandoffChunk(sender_id_, s.transfer_id, 3, s.chunks[1], -1).status,
            "rejected");
  EXPECT_EQ(coordinator_->OnHandoffChunk(sender_id_, s.transfer_id, 1, s.chunks[1], 5).status,
            "recorded");
  EXPECT_EQ(coordinator_->OnHandoffChunk(sender_id_, s.transfer_id, 1, s.chunks[1], 5).status,
            "duplicate");
  // A second offer joins the running assembly and reports what is held.
  rpc::RelayHandoffAck joined = coordinator_->OnHandoffOffer(sender_id_, offer);
  ASSERT_TRUE(joined.accept);
  relaycrypto::Bitmap held = relaycrypto::NewBitmap(3);
  relaycrypto::SetBit(held, 1);
  EXPECT_EQ(joined.have_bitmap, relaycrypto::EncodeBitmap(held));
  EXPECT_EQ(coordinator_->OnHandoffChunk(sender_id_, s.transfer_id, 0, s.chunks[0], 5).status,
            "recorded");
  EXPECT_EQ(coordinator_->OnHandoffChunk(sender_id_, s.transfer_id, 2, s.chunks[2], 5).status,
            "recorded");
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 1; }));
  ASSERT_TRUE(Eventually([&] {
    return coordinator_->OnHandoffChunk(sender_id_, s.transfer_id, 2, s.chunks[2], 5).status ==
           "completed";
  }));
  rpc::RelayHandoffAck after = coordinator_->OnHandoffOffer(sender_id_, offer);
  EXPECT_TRUE(after.accept);
  relaycrypto::Bitmap all = relaycrypto::NewBitmap(3);
  for (int i = 0; i < 3; ++i) relaycrypto::SetBit(all, i);
  EXPECT_EQ(after.have_bitmap, relaycrypto::EncodeBitmap(all));
  EXPECT_EQ(after.want_p2p_bitmap, relaycrypto::EncodeBitmap(relaycrypto::NewBitmap(3)));
}

TEST_F(RelayReceiveTest, PeerUpWatchersAreSignalledOnConnectOnly) {
  auto [first, drop_first] = coordinator_->WatchPeerUp(sender_id_);
  auto [second, drop_second] = coordinator_->WatchPeerUp(sender_id_);
  coordinator_->OnPeerConnected(sender_id_, false);
  EXPECT_FALSE(first->TryTake());
  coordinator_->OnPeerConnected(sender_id_, true);
  EXPECT_TRUE(first->TryTake());
  EXPECT_TRUE(second->TryTake());
  drop_first();
  coordinator_->OnPeerConnected(sender_id_, true);
  EXPECT_FALSE(first->TryTake());
  EXPECT_TRUE(second->TryTake());
  drop_second();
}

}  // namespace
}  // namespace zuvi::engine::relay

namespace zuvi::engine::relay {
namespace {

TEST_F(RelayReceiveTest, ASecondTransferWaitsForTheRunningOne) {
  // The first transfer's later chunks are not uploaded yet: its assembly keeps running.
  const testing::Sealed first = SealText(std::string(700'000, '1'), 262'144);
  auto created = Create(first, Upload::kPresigned);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(UploadChunk(first, *created, 0));
  ASSERT_TRUE(Eventually([&] { return !ReceiveOp("receiving").empty(); }));
  // The second is turned away while the first runs...
  ASSERT_TRUE(Post(SealText("second"), Upload::kInline));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 2; }));
  EXPECT_EQ(HistoryFrom(sender_id_), 0u);
  EXPECT_EQ(ReceiveStates().size(), 1u);
  // ...and admitted once it ends.
  ASSERT_TRUE(UploadChunk(first, *created, 1));
  ASSERT_TRUE(UploadChunk(first, *created, 2));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 2; }));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  EXPECT_EQ(ReceiveStates(), (std::vector<std::string>{"committed", "committed"}));
}

TEST_F(RelayReceiveTest, ReconcileKeepsTheLoopForACapChangeAndRestartsForANewKey) {
  const auto before = coordinator_->SnapshotClient();
  ASSERT_TRUE(before);
  // Once a transfer came through, the mailbox loop's start-up registration is behind us.
  ASSERT_TRUE(Post(SealText("first"), Upload::kInline));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 1; }));
  // A cap-only change keeps the client and registers the sender again with the new cap.
  ASSERT_TRUE(EnableRelay(true, 2'000));
  const auto capped = coordinator_->SnapshotClient();
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->client, before->client);
  EXPECT_EQ(capped->max_bytes, 2'000);
  auto [profile, ok] = coordinator_->ProvideProfile(sender_id_, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(profile.max_bytes, 2'000);
  EXPECT_EQ(profile.delivery_token, profile_.delivery_token);
  auto refused = Create(SealText(std::string(5'000, 'c')), Upload::kDirect);
  ASSERT_FALSE(refused);
  EXPECT_EQ(relayclient::AsRelayError(refused.error())->status, 413);
  ASSERT_TRUE(Post(SealText("small"), Upload::kInline));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 2; }));

  // A new access key makes a new client and mailbox loop.
  ASSERT_NE(server_->relay().HandleAdmin(ctx_, "{\"op\":\"add_key\",\"key\":\"k2\"}").find("true"),
            std::string::npos);
  ASSERT_TRUE(a_.UpdateSettings(ctx_, [](Settings& s) { s.sync.relay.access_key = "k2"; }));
  const auto rekeyed = coordinator_->SnapshotClient();
  ASSERT_TRUE(rekeyed);
  EXPECT_NE(rekeyed->client, before->client);
  ASSERT_TRUE(Post(SealText("after the new key"), Upload::kInline));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 3; }));

  // Switching the relay off stops it; Refresh then does nothing and fails nothing.
  ASSERT_TRUE(EnableRelay(false));
  EXPECT_FALSE(coordinator_->SnapshotClient());
  EXPECT_FALSE(coordinator_->RouteReady(sender_id_));
  EXPECT_TRUE(a_.engine->RefreshRelay(ctx_));
}

TEST_F(RelayReceiveTest, RefreshListsTheMailboxAtOnce) {
  ASSERT_TRUE(a_.engine->RefreshRelay(ctx_));
  // A transfer the event stream missed is found by the listing a refresh asks for.
  ASSERT_TRUE(EnableRelay(false));
  ASSERT_TRUE(Post(SealText("missed"), Upload::kInline));
  ASSERT_TRUE(EnableRelay(true));
  ASSERT_TRUE(a_.engine->RefreshRelay(ctx_));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 1; }));
}

}  // namespace
}  // namespace zuvi::engine::relay

namespace zuvi::engine::relay {
namespace {

TEST_F(RelayReceiveTest, ARelayCopyOfATransferDiscardedOverTheSessionIsDeleted) {
  const testing::Sealed s = SealText(std::string(700'000, 'p'), 262'144);
  const std::string op = ReceiveOverTheSession(s);
  ASSERT_FALSE(op.empty());
  ASSERT_TRUE(a_.engine->DiscardReceive(ctx_, op));
  ASSERT_TRUE(Eventually([&] { return ReceiveStates() == std::vector<std::string>{"discarded"}; }));
  // The discard is on record: the sender's later relay copy is removed, never received.
  EXPECT_EQ(ReceiptOf(s), store::RelayReceiptDiscarded);
  ASSERT_TRUE(Post(s, Upload::kPresigned, /*upload_chunks=*/false));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  EXPECT_EQ(HistoryFrom(sender_id_), 0u);
}

TEST_F(RelayReceiveTest, ADiscardIsRecordedWhenItsAssemblyEndsBeforeTheDiscardFunctionRuns) {
  const testing::Sealed s = SealText(std::string(700'000, 'q'), 262'144);
  const std::string op = ReceiveOverTheSession(s);
  ASSERT_FALSE(op.empty());
  // The engine discards in two steps: the receive's guard marks its commit under the engine
  // lock, and the discard function runs once that lock is released. The assembly may see the
  // mark and end in between; here the relay is switched off between the two steps, which ends
  // the assembly and waits for its thread.
  std::function<void()> discard;
  {
    std::lock_guard lock(a_.core().mu());
    const std::shared_ptr<OpEntry> e = a_.core().ops->FindLocked(op);
    ASSERT_TRUE(e && e->mark_receive_discard && e->discard_receive);
    ASSERT_TRUE(e->mark_receive_discard());
    discard = e->discard_receive;
  }
  ASSERT_TRUE(EnableRelay(false));
  ASSERT_EQ(ReceiveStates(), std::vector<std::string>{"discarded"});
  discard();
  EXPECT_EQ(ReceiptOf(s), store::RelayReceiptDiscarded);
}

TEST_F(RelayReceiveTest, HedgedClipsOutsideTheHedgeRulesAreInvalid) {
  // A hedged clip may carry at most 4,096 bytes of plain text.
  const testing::TextPlaintext t = testing::MakeTextPlaintext(sender_id_, std::string(4'097, 'h'),
                                                              clock_.Now(), /*hedged=*/true);
  ASSERT_TRUE(Post(Seal(*sender_, t.clip_id, t.plain, 0), Upload::kInline));
  ASSERT_TRUE(Eventually([&] { return ReceiveStates() == std::vector<std::string>{"failed"}; }));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  EXPECT_EQ(HistoryFrom(sender_id_), 0u);
}

}  // namespace
}  // namespace zuvi::engine::relay

namespace zuvi::engine::relay {
namespace {

TEST_F(RelayReceiveTest, AChunkThatDoesNotOpenFailsAndIsTriedAgainLater) {
  ASSERT_TRUE(Post(SealUnopenable("sealed under another key"), Upload::kDirect));
  ASSERT_TRUE(Eventually([&] { return ReceiveStates() == std::vector<std::string>{"failed"}; }));
  // The transfer stays in the mailbox; once its 500 ms deferral has passed a listing admits it
  // again.
  EXPECT_EQ(Waiting(), 1u);
  clock_.Advance(501);
  ASSERT_TRUE(a_.engine->RefreshRelay(ctx_));
  ASSERT_TRUE(Eventually([&] {
    return ReceiveStates() == std::vector<std::string>{"failed", "failed"};
  }));
  EXPECT_EQ(HistoryFrom(sender_id_), 0u);
}

TEST_F(RelayReceiveTest, ATransferAnnouncedWhileItsAssemblyFailsIsTriedAgainAfterItsDeferral) {
  const testing::Sealed s = SealUnopenable("announced twice");
  const auto created = Create(s, Upload::kPresigned);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_EQ(created->upload_mode, "presigned");
  ASSERT_TRUE(Eventually([&] { return !ReceiveOp("receiving").empty(); }));
  // The mailbox announces the transfer again while its assembly waits for the chunk: the
  // announcement joins the running assembly and admits nothing of its own.
  const std::unique_ptr<Mailbox> mb = EnginesMailbox();
  ASSERT_TRUE(mb);
  EXPECT_TRUE(
      coordinator_
          ->AdmitOrGetAssembly(ctx_, *mb, /*from_peer=*/false,
                               AdmissionRequest{s.envelope, relaycrypto::NewBitmap(1), {}, "live"})
          .assembly);
  ASSERT_TRUE(UploadChunk(s, *created, 0));
  ASSERT_TRUE(Eventually([&] { return ReceiveStates() == std::vector<std::string>{"failed"}; }));
  // Once the deferral has passed the transfer is tried again, with no further event or refresh.
  clock_.Advance(501);
  ASSERT_TRUE(Eventually([&] {
    return ReceiveStates() == std::vector<std::string>{"failed", "failed"};
  }));
  EXPECT_EQ(Waiting(), 1u);
}

// Control requests through curl; the mailbox's listings are counted as they go out and come back.
class ListingCounter final : public relayclient::Transport {
 public:
  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    const bool listing = req.method == "GET" && req.url.ends_with("/transfers");
    if (listing) {
      std::lock_guard lock(mu_);
      ++sent_;
    }
    auto out = inner_->RoundTrip(ctx, req);
    if (listing) {
      std::lock_guard lock(mu_);
      ++answered_;
      cv_.notify_all();
    }
    return out;
  }
  // Waits up to 20 s until n listings were answered and none is on its way.
  bool WaitAnswered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return answered_ >= n && answered_ == sent_; });
  }

 private:
  std::shared_ptr<relayclient::Transport> inner_ = relayclient::NewCurlTransport();
  std::mutex mu_;
  std::condition_variable cv_;
  int sent_ = 0;
  int answered_ = 0;
};

class RelayReceiveListingTest : public RelayReceiveTest {
 protected:
  RelayReceiveListingTest() { control_transport_ = listings_; }

  std::shared_ptr<ListingCounter> listings_ = std::make_shared<ListingCounter>();
};

// A listing (a stream that reconnected, a refresh) that comes while a failed transfer waits out
// its deferral admits nothing; the transfer is still tried again once the deferral ends, with no
// further event or refresh.
TEST_F(RelayReceiveListingTest, ATransferListedDuringItsDeferralIsTriedAgainWhenItEnds) {
  // The mailbox's own listings (when it starts, and when its stream is up) are over before the
  // transfer exists: only the stream's announcement admits it, and nothing meets its assembly.
  ASSERT_TRUE(listings_->WaitAnswered(2));
  const testing::Sealed s = SealUnopenable("listed while deferred");
  ASSERT_TRUE(Post(s, Upload::kDirect));
  ASSERT_TRUE(Eventually([&] { return ReceiveStates() == std::vector<std::string>{"failed"}; }));
  ASSERT_TRUE(Eventually([&] { return !coordinator_->Assembling(sender_id_, s.transfer_id); }));
  // A listing finds it now, as the mailbox's own would.
  const std::unique_ptr<Mailbox> mb = EnginesMailbox();
  ASSERT_TRUE(mb);
  relaycrypto::Bitmap stored = relaycrypto::NewBitmap(1);
  relaycrypto::SetBit(stored, 0);
  EXPECT_EQ(coordinator_
                ->AdmitOrGetAssembly(ctx_, *mb, /*from_peer=*/false,
                                     AdmissionRequest{s.envelope, stored, {}, "catchup"})
                .reason,
            "duplicate");
  clock_.Advance(501);
  ASSERT_TRUE(Eventually([&] {
    return ReceiveStates() == std::vector<std::string>{"failed", "failed"};
  }));
  EXPECT_EQ(Waiting(), 1u);
}

}  // namespace
}  // namespace zuvi::engine::relay

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::Upload;

class RelayHedgeReceiveTest : public testing::RelayReceiveFixture {
 protected:
  // A hedged clip of one plain-text part, sealed for the engine; header receives its header.
  testing::Sealed SealHedged(const std::string& text, wire::Clip& header) {
    clip::Snapshot snap;
    clip::Part part;
    part.format = "text/plain";
    part.data.assign(text.begin(), text.end());
    snap.parts.push_back(part);
    header.t = "clip";
    header.id = base::RandomHex(16);
    header.origin = sender_id_;
    header.hash = clip::Hash(snap);
    header.hedged = true;
    header.parts.push_back(
        wire::PartMeta{"fmt", "text/plain", static_cast<int64_t>(text.size()), 0});
    relaycrypto::Bytes plain = relaycrypto::EncodePlaintextHeader(header).value();
    plain.insert(plain.end(), text.begin(), text.end());
    return Seal(*sender_, header.id, plain, 0);
  }
};

TEST_F(RelayHedgeReceiveTest, AHedgedRelayCopyThatCommitsTellsTheSendersSession) {
  a_.Connect(sender_id_, "c1");
  wire::Clip header;
  ASSERT_TRUE(Post(SealHedged(std::string(4'096, 'h'), header), Upload::kInline));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 1; }));
  const std::string view = wire::HedgeView(header);
  ASSERT_TRUE(Eventually([&] {
    for (const auto& [conn, c] : a_.plugin->Controls()) {
      if (conn == "c1" && c.id == header.id && c.view == view && c.state == "committed") {
        return true;
      }
    }
    return false;
  }));
  // A query of the sender's hedge has the same answer.
  EXPECT_EQ(a_.set->Hedges()->Result(sender_id_, header.id, view), "committed");
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
}

TEST_F(RelayHedgeReceiveTest, WithOneMailboxAdmissionAloneChecksTheSender) {
  auto stranger_identity = identity::Identity::FromSeed(std::vector<uint8_t>(32, 5)).value();
  auto stranger = relaycrypto::IdentitySigner(stranger_identity);
  const auto pk = stranger->Public();
  ASSERT_TRUE(a_.db().AddDevice(stranger->DeviceID(), std::vector<uint8_t>(pk.begin(), pk.end()),
                                "not trusted"));
  const std::string text = "handed over the session";
  const testing::Sealed s =
      Seal(*stranger, base::RandomHex(16), relaycrypto::Bytes(text.begin(), text.end()), 0);
  rpc::RelayHandoffOffer offer = HandoffOffer(s);
  // The only mailbox is chosen unchecked; admission then refuses the sender.
  EXPECT_EQ(coordinator_->OnHandoffOffer(stranger->DeviceID(), offer).reason, "permission_denied");
  EXPECT_TRUE(ReceiveStates().empty());
}

}  // namespace
}  // namespace zuvi::engine::relay
