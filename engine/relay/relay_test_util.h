// Test support for the relay transport: a zuvi-relay server on 127.0.0.1, a running engine with
// the sync component, one peer-session backend and the relay coordinator, a trusted sending
// device with a real device key, and a test sender that seals and posts transfers to the
// engine's mailbox with the route the engine's relay profile gives it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/random.h"
#include "engine/peer/peer_test_util.h"
#include "engine/relay/coordinator.h"
#include "engine/relay/text_plaintext_test_util.h"
#include "internal/clip/clip.h"
#include "internal/identity/identity.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/frames.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relaycrypto/seal_test_util.h"
#include "internal/relayserver/service.h"
#include "internal/store/store.h"
#include "internal/wire/wire.h"

namespace zuvi::engine::relay::testing {

// Waits (in real time, bounded) for a condition another thread makes true.
template <typename Pred>
bool Eventually(Pred pred, int64_t limit_ms = 20'000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// An answer of the relay's own form for a refusal: status, {"error": code} and headers.
inline relayclient::HttpResponse Refusal(int status, std::string_view code,
                                         relayclient::Headers headers = {}) {
  relayclient::HttpResponse r;
  r.status = status;
  r.body = "{\"error\":\"" + std::string(code) + "\"}";
  r.headers = std::move(headers);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "zuvi-relayrecv-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using relaycrypto::testing::Sealed;
using relaycrypto::testing::SealFor;

// The peer-session offer of s, with no chunk announced as uploaded to the relay.
inline rpc::RelayHandoffOffer HandoffOffer(const Sealed& s) {
  rpc::RelayHandoffOffer offer;
  offer.transfer_id = s.transfer_id;
  const std::string json = relaycrypto::EncodeEnvelope(s.envelope);
  offer.envelope_json.assign(json.begin(), json.end());
  return offer;
}

// How the test sender hands a transfer to the relay.
enum class Upload { kInline, kDirect, kPresigned };

class RelayReceiveFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1'700'000'000'000;

  void SetUp() override {
    zuvi::relay::Options ro;
    ro.data_dir = dir_.path() / "relay";
    ro.clock = &clock_;
    if (adjust_server_) adjust_server_(ro);
    auto server = zuvi::relay::Service::Start(ro);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    ASSERT_NE(
        server_->relay().HandleAdmin(ctx_, "{\"op\":\"add_key\",\"key\":\"k1\"}").find("true"),
        std::string::npos);

    a_.options = [this](Options& o) {
      RelayConfig cfg;
      cfg.sync = a_.service;
      cfg.peers = a_.set;
      cfg.configure_client = [this](relayclient::Config& c) {
        c.allow_loopback_storage = true;
        if (control_transport_) c.http = control_transport_;
      };
      if (adjust_relay_) adjust_relay_(cfg);
      coordinator_ = NewRelayCoordinator(std::move(cfg));
      o.neighbours.relay = NewRelayNeighbour(coordinator_);
    };
    ASSERT_TRUE(a_.Open(ctx_, clock_, (dir_.path() / "a").string()));
    TrustSender();
    ASSERT_TRUE(EnableRelay(true));
    ASSERT_TRUE(Eventually([&] { return coordinator_->SnapshotClient().has_value(); }));
    auto [profile, ok] = coordinator_->ProvideProfile(sender_id_, false);
    ASSERT_TRUE(ok);
    profile_ = profile;
    relayclient::Config sc;
    sc.base_url = server_->origin();
    sc.access_key = "k1";
    sc.clock = &clock_;
    sc.allow_loopback_storage = true;
    sender_client_ = relayclient::Client::New(std::move(sc)).value();
  }

  void TearDown() override {
    a_.Close(ctx_);
    coordinator_.reset();
    if (server_) server_->Stop();
  }

  [[nodiscard]] ::testing::AssertionResult EnableRelay(bool on, int64_t max_bytes = 0) {
    return a_.UpdateSettings(ctx_, [&](Settings& s) {
      s.sync.relay.enabled = on;
      s.sync.relay.url = server_->origin();
      s.sync.relay.access_key = "k1";
      s.sync.relay.max_bytes = max_bytes;
    });
  }

  // The sender as a trusted device with an authorised, syncing binding on the backend.
  void TrustSender() {
    store::Store& db = a_.db();
    const auto pk = sender_->Public();
    auto d = db.AddDevice(sender_id_, std::vector<uint8_t>(pk.begin(), pk.end()), "sender");
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE(db.TrustDevice(sender_id_, d->Revision));
    const std::vector<uint8_t> remote = {1, 2, 3};
    auto b = db.AddBinding(base::RandomHex(16), sender_id_, sync::kBuiltinP2P, remote);
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_TRUE(db.AuthorizeBinding(b->ID, b->Revision));
  }

  std::shared_ptr<const relaycrypto::Signer> ReceiverSigner() {
    return relaycrypto::IdentitySigner(a_.core().ident);
  }

  // plain text sealed for the engine as sender, in chunks of chunk_size (0: the usual layout).
  Sealed SealText(const std::string& text, int64_t chunk_size = 0,
                  const relaycrypto::Signer* as = nullptr) {
    const relaycrypto::Signer& sender = as != nullptr ? *as : *sender_;
    TextPlaintext t = MakeTextPlaintext(sender.DeviceID(), text, clock_.Now());
    return Seal(sender, t.clip_id, t.plain, chunk_size);
  }

  // With wrong_key the chunks are sealed under another content key than the envelope carries:
  // the relay takes them (their hashes are the envelope's), the receiver cannot open them.
  Sealed Seal(const relaycrypto::Signer& sender, const std::string& tid,
              const relaycrypto::Bytes& plain, int64_t chunk_size, bool wrong_key = false) {
    return SealFor(sender, *ReceiverSigner(),
                   profile_.relay_origin.empty() ? server_->origin() : profile_.relay_origin, tid,
                   plain, clock_.Now(), chunk_size, wrong_key);
  }

  // Posts s to the engine's mailbox; with upload_chunks false only the transfer is created.
  ::testing::AssertionResult Post(const Sealed& s, Upload how, bool upload_chunks = true) {
    base::Result<relayclient::CreateTransferResponse> r = Create(s, how);
    if (!r) return ::testing::AssertionFailure() << "create: " << r.error().message();
    base::Status st;
    // A client that has not learnt the relay's single-upload limits yet creates a presigned
    // transfer instead; its chunks are then uploaded here.
    if (r->upload_mode == "presigned") {
      for (size_t i = 0; upload_chunks && i < s.chunks.size(); ++i) {
        st = UploadChunk(s, *r, static_cast<int64_t>(i));
        if (!st) break;
      }
    }
    if (!st) return ::testing::AssertionFailure() << st.error().message();
    return ::testing::AssertionSuccess();
  }

  // Creates the transfer; like any sender it tries again after a server error (the test relay
  // answers 500 when its store is busy with the receiver's own writes).
  base::Result<relayclient::CreateTransferResponse> Create(const Sealed& s, Upload how) {
    const std::string& mb = profile_.mailbox_id;
    const std::string& tok = profile_.delivery_token;
    base::Result<relayclient::CreateTransferResponse> r = base::Err(base::Error("not tried"));
    for (int attempt = 0; attempt < 20; ++attempt) {
      r = how == Upload::kInline
              ? sender_client_->CreateTransferInline(ctx_, mb, tok, s.envelope, s.chunks[0])
          : how == Upload::kDirect
              ? sender_client_->CreateTransferDirect(ctx_, mb, tok, s.envelope, s.chunks[0])
              : sender_client_->CreateTransfer(ctx_, mb, tok, s.envelope);
      const relayclient::Error* re = r ? nullptr : relayclient::AsRelayError(r.error());
      if (re == nullptr || re->status != 500) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return r;
  }

  base::Status UploadChunk(const Sealed& s, const relayclient::CreateTransferResponse& r,
                           int64_t i) {
    const relayclient::ChunkUploadGrant* grant = nullptr;
    for (const auto& g : r.upload_urls) {
      if (g.index == i) grant = &g;
    }
    return sender_client_->UploadChunk(ctx_, profile_.mailbox_id, profile_.delivery_token,
                                       s.transfer_id, i, s.chunks[static_cast<size_t>(i)], grant);
  }

  // The ID of the receive operation in state, or "".
  std::string ReceiveOp(std::string_view state) {
    auto ops = a_.engine->ListOperations(ctx_);
    if (!ops) return "";
    for (const auto& op : *ops) {
      if (op.receive && op.receive->state == state) return op.id;
    }
    return "";
  }

  size_t HistoryFrom(const std::string& device) {
    auto page = a_.engine->ListHistory(ctx_, {});
    if (!page) return 0;
    size_t n = 0;
    for (const auto& item : page->items) n += item.origin.device_id == device ? 1 : 0;
    return n;
  }

  // The receive operations' states, oldest first.
  std::vector<std::string> ReceiveStates() {
    std::vector<std::string> out;
    auto ops = a_.engine->ListOperations(ctx_);
    if (!ops) return out;
    for (const auto& op : *ops) {
      if (op.receive) out.push_back(op.receive->state);
    }
    return out;
  }

  // The engine's mailbox, as its listings and events reach the coordinator with it; null while
  // the relay is off.
  std::unique_ptr<Mailbox> EnginesMailbox() {
    const std::optional<Coordinator::Snapshot> running = coordinator_->SnapshotClient();
    if (!running) return nullptr;
    auto mb = std::make_unique<Mailbox>();
    mb->client = running->client;
    mb->id = running->mailbox_id;
    mb->origin = running->client->Origin();
    return mb;
  }

  // The transfers still waiting in the engine's mailbox.
  size_t Waiting() {
    auto signer = ReceiverSigner();
    auto owner = NewOwnerClient();
    auto listed = owner->ListTransfers(ctx_, signer.get(), profile_.mailbox_id);
    return listed ? listed->size() : 999;
  }

  std::unique_ptr<relayclient::Client> NewOwnerClient() {
    relayclient::Config c;
    c.base_url = server_->origin();
    c.access_key = "k1";
    c.clock = &clock_;
    c.allow_loopback_storage = true;
    return relayclient::Client::New(std::move(c)).value();
  }

  TempDir dir_;
  base::ManualClock clock_{kStart};
  base::Context ctx_ = base::Context::Background(clock_);
  std::unique_ptr<zuvi::relay::Service> server_;
  peer::testing::PeerEngine a_;
  std::function<void(RelayConfig&)> adjust_relay_;
  // Changes to the relay's options, set before SetUp.
  std::function<void(zuvi::relay::Options&)> adjust_server_;
  // The transport of the engine's control requests when set before SetUp (curl otherwise).
  std::shared_ptr<relayclient::Transport> control_transport_;
  std::shared_ptr<Coordinator> coordinator_;
  std::shared_ptr<const identity::Identity> sender_identity_ =
      identity::Identity::FromSeed(std::vector<uint8_t>(32, 7)).value();
  std::shared_ptr<const relaycrypto::Signer> sender_ =
      relaycrypto::IdentitySigner(sender_identity_);
  std::string sender_id_ = sender_->DeviceID();
  rpc::RelayProfile profile_;
  std::unique_ptr<relayclient::Client> sender_client_;
};

}  // namespace zuvi::engine::relay::testing
