// The official relay fleet with a host provider of ours: two zuvi-relay servers on 127.0.0.1 over
// https (a throw-away authority), the first of them the built-in official origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/relay/content_test_util.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/relay_test_util.h"
#include "engine/relay/routes.h"
#include "internal/relayclient/test_certificates.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::TempDir;

// The host's side: key "k1" for every origin it has a credential for, a directory the test sets.
class FakeOfficialAuth final : public OfficialRelayAuthProvider {
 public:
  std::pair<std::string, bool> AccessKey(std::string_view origin) override {
    std::lock_guard lock(mu_);
    if (refused_.contains(std::string(origin))) return {"", false};
    return {"k1", true};
  }
  bool OnUnauthorized(const base::Context&, std::string_view, std::string_view) override {
    return false;
  }
  void EnsureDrainingRelayOrigin(const base::Context&, std::string_view origin) override {
    std::lock_guard lock(mu_);
    draining_.insert(std::string(origin));
  }
  bool EnsureRelayOrigin(const base::Context&, std::string_view origin) override {
    std::lock_guard lock(mu_);
    ensured_.insert(std::string(origin));
    return !refused_.contains(std::string(origin));
  }
  std::optional<RelayDirectory> Directory(const base::Context&, bool) override {
    std::lock_guard lock(mu_);
    ++reads_;
    return dir_;
  }
  // How often the directory was read.
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

  void Set(std::optional<RelayDirectory> dir) {
    std::lock_guard lock(mu_);
    dir_ = std::move(dir);
  }
  void Refuse(const std::string& origin, bool refuse) {
    std::lock_guard lock(mu_);
    if (refuse) {
      refused_.insert(origin);
    } else {
      refused_.erase(origin);
    }
  }
  bool Ensured(const std::string& origin) {
    std::lock_guard lock(mu_);
    return ensured_.contains(origin);
  }
  bool Drained(const std::string& origin) {
    std::lock_guard lock(mu_);
    return draining_.contains(origin);
  }

 private:
  std::mutex mu_;
  int reads_ = 0;
  std::optional<RelayDirectory> dir_;
  std::set<std::string> refused_, ensured_, draining_;
};

class RelayFleetTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1'700'000'000'000;

  void SetUp() override {
    ASSERT_TRUE(relayclient::testing::MakeTestCertificates(dir_.path()));
    r1_ = StartRelay("r1");
    r2_ = StartRelay("r2");
    ASSERT_TRUE(r1_ && r2_);
    o1_ = r1_->origin();
    o2_ = r2_->origin();
    if (start_with_directory_) auth_->Set(RelayDirectory{o2_, {o1_, o2_}});

    a_.options = [this](Options& o) {
      RelayConfig cfg;
      cfg.sync = a_.service;
      cfg.peers = a_.set;
      cfg.auth = auth_;
      cfg.official_origin = o1_;
      const std::string ca = (dir_.path() / "ca.pem").string();
      cfg.configure_client = [ca](relayclient::Config& c) {
        c.allow_loopback_storage = true;
        c.ca_file = ca;
      };
      coordinator_ = NewRelayCoordinator(std::move(cfg));
      o.neighbours.relay = NewRelayNeighbour(coordinator_);
    };
    ASSERT_TRUE(a_.Open(ctx_, clock_, (dir_.path() / "a").string()));
    TrustPeer();
    ASSERT_TRUE(a_.UpdateSettings(ctx_, [](Settings& s) {
      s.sync.relay.enabled = true;
      s.sync.relay.url.clear();
    }));
    ASSERT_TRUE(Eventually([&] { return coordinator_->SnapshotClient().has_value(); }));
  }

  void TearDown() override {
    a_.Close(ctx_);
    coordinator_.reset();
    for (auto* r : {&r1_, &r2_}) {
      if (*r) (*r)->Stop();
    }
  }

  std::unique_ptr<zuvi::relay::Service> StartRelay(const std::string& name) {
    zuvi::relay::Options ro;
    ro.data_dir = dir_.path() / name;
    ro.clock = &clock_;
    ro.tls_cert = (dir_.path() / "server.pem").string();
    ro.tls_key = (dir_.path() / "server.key").string();
    auto server = zuvi::relay::Service::Start(ro);
    if (!server) return nullptr;
    (void)(*server)->relay().HandleAdmin(ctx_, "{\"op\":\"add_key\",\"key\":\"k1\"}");
    return std::move(*server);
  }

  void TrustPeer() {
    store::Store& db = a_.db();
    const auto pk = peer_->Public();
    auto d = db.AddDevice(peer_id_, std::vector<uint8_t>(pk.begin(), pk.end()), "peer");
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE(db.TrustDevice(peer_id_, d->Revision));
    auto b = db.AddBinding(base::RandomHex(16), peer_id_, sync::kBuiltinP2P,
                           std::vector<uint8_t>{1, 2, 3});
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_TRUE(db.AuthorizeBinding(b->ID, b->Revision));
  }

  std::vector<std::string> Mailboxes() { return coordinator_->MailboxOrigins(); }
  std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  std::optional<int64_t> StopTime(const std::string& origin) {
    auto known = a_.db().OfficialRelayMailboxes();
    if (!known) return std::nullopt;
    auto it = known->find(origin);
    if (it == known->end()) return std::nullopt;
    return it->second;
  }
  // Asks for a fleet pass at once.
  void Wake() { ASSERT_TRUE(coordinator_->Refresh(ctx_)); }

  // The peer's profile for this device at origin, signed by the peer when multi.
  rpc::RelayProfile PeerProfile(const std::string& origin, bool multi, std::string recipient = "") {
    rpc::RelayProfile p;
    p.relay_origin = origin;
    p.mailbox_id = relaycrypto::DeriveMailboxID(origin, peer_->Public()).value();
    p.delivery_token = "token-of-the-peer";
    p.max_bytes = 1 << 20;
    p.epoch = 3;
    if (multi) {
      if (recipient.empty()) recipient = a_.self();
      const auto sig = peer_identity_->SignRelayProfile(SignedProfileMessage(recipient, p));
      p.signature = relaycrypto::EncodeRelayBase64(sig);
    }
    return p;
  }
  // relay_route_ready of the peer's binding as the engine reports it.
  bool BindingRouteReady() {
    auto d = a_.engine->GetDevice(ctx_, peer_id_);
    if (!d || d->bindings.empty()) return false;
    return d->bindings.front().relay_route_ready;
  }
  std::optional<store::RelayRoute> Route() {
    auto r = a_.db().GetRelayRoute(peer_id_);
    if (!r) return std::nullopt;
    return *r;
  }

  bool start_with_directory_ = true;
  TempDir dir_;
  base::ManualClock clock_{kStart};
  base::Context ctx_ = base::Context::Background(clock_);
  std::unique_ptr<zuvi::relay::Service> r1_, r2_;
  std::string o1_, o2_;
  std::shared_ptr<FakeOfficialAuth> auth_ = std::make_shared<FakeOfficialAuth>();
  peer::testing::PeerEngine a_;
  std::shared_ptr<Coordinator> coordinator_;
  std::shared_ptr<const identity::Identity> peer_identity_ =
      identity::Identity::FromSeed(std::vector<uint8_t>(32, 9)).value();
  std::shared_ptr<const relaycrypto::Signer> peer_ = relaycrypto::IdentitySigner(peer_identity_);
  std::string peer_id_ = peer_->DeviceID();
};

TEST_F(RelayFleetTest, ProfilesNameThePreferredOriginForMultiOriginPeersOnly) {
  // The preferred origin gets a mailbox of its own.
  ASSERT_TRUE(Eventually([&] { return Sorted(Mailboxes()) == Sorted({o1_, o2_}); }));

  auto [multi, multi_ok] = coordinator_->ProvideProfile(peer_id_, true);
  ASSERT_TRUE(multi_ok);
  EXPECT_EQ(multi.relay_origin, o2_);
  EXPECT_EQ(multi.mailbox_id, relaycrypto::DeriveMailboxID(o2_, a_.core().ident->Public()).value());
  EXPECT_FALSE(multi.signature.empty());
  EXPECT_EQ(StopTime(o2_), 0);  // remembered as in use

  auto [legacy, legacy_ok] = coordinator_->ProvideProfile(peer_id_, false);
  ASSERT_TRUE(legacy_ok);
  EXPECT_EQ(legacy.relay_origin, o1_);
  EXPECT_TRUE(legacy.signature.empty());
  // Each origin has its own delivery token.
  EXPECT_NE(legacy.delivery_token, multi.delivery_token);

  // No credential for the preferred origin: no profile.
  auth_->Refuse(o2_, true);
  EXPECT_FALSE(coordinator_->ProvideProfile(peer_id_, true).second);
  EXPECT_TRUE(coordinator_->ProvideProfile(peer_id_, false).second);
}

TEST_F(RelayFleetTest, PeerProfilesAreStoredOnlyWhenSignedForUsAtAnOfficialOrigin) {
  struct Case {
    std::string name;
    std::function<rpc::RelayProfile()> make;
    bool multi;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"signed multi-origin at o2", [&] { return PeerProfile(o2_, true); }, true, true},
      {"signed for another device", [&] { return PeerProfile(o2_, true, std::string(52, 'x')); },
       true, false},
      {"MaxBytes changed after signing",
       [&] {
         auto p = PeerProfile(o2_, true);
         p.max_bytes += 1;
         return p;
       },
       true, false},
      {"Epoch changed after signing",
       [&] {
         auto p = PeerProfile(o2_, true);
         p.epoch += 1;
         return p;
       },
       true, false},
      {"only the image flags changed",
       [&] {
         auto p = PeerProfile(o2_, true);
         p.original_images = true;
         return p;
       },
       true, true},
      {"mailbox of another key",
       [&] {
         auto p = PeerProfile(o2_, false);
         p.mailbox_id = relaycrypto::DeriveMailboxID(o2_, a_.core().ident->Public()).value();
         p.signature = relaycrypto::EncodeRelayBase64(
             peer_identity_->SignRelayProfile(SignedProfileMessage(a_.self(), p)));
         return p;
       },
       true, false},
      {"origin not in canonical form",
       [&] {
         auto p = PeerProfile(o2_ + "/", false);
         p.mailbox_id = relaycrypto::DeriveMailboxID(o2_, peer_->Public()).value();
         p.signature = relaycrypto::EncodeRelayBase64(
             peer_identity_->SignRelayProfile(SignedProfileMessage(a_.self(), p)));
         return p;
       },
       true, false},
      {"legacy profile at the built-in origin", [&] { return PeerProfile(o1_, false); }, false,
       true},
      {"legacy profile at another official origin", [&] { return PeerProfile(o2_, false); }, false,
       false},
      {"unlisted origin", [&] { return PeerProfile("https://127.0.0.1:1", true); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)a_.db().DeleteRelayRoute(peer_id_);
    const rpc::RelayProfile p = c.make();
    coordinator_->OnProfile(peer_id_, p, c.multi);
    const auto route = Route();
    ASSERT_EQ(route.has_value(), c.stored);
    EXPECT_EQ(coordinator_->RouteReady(peer_id_), c.stored);
    EXPECT_EQ(BindingRouteReady(), c.stored);
    if (c.stored) {
      EXPECT_EQ(route->RelayOrigin, p.relay_origin);
      EXPECT_EQ(route->MultiOrigin, c.multi);
    }
  }
}

// Send planning takes the routes the fleet's send path takes: a multi-origin peer's route at the
// preferred origin, which is not the primary client's, is planned as the built-in one is.
TEST_F(RelayFleetTest, SendPlanningTakesEveryRouteTheFleetSendsOver) {
  ASSERT_TRUE(Eventually([&] { return Sorted(Mailboxes()) == Sorted({o1_, o2_}); }));
  ASSERT_EQ(coordinator_->SnapshotClient()->client->Origin(), o1_);
  const struct {
    std::string name;
    rpc::RelayProfile profile;
    bool multi;
  } cases[] = {
      {"multi-origin at the preferred origin", PeerProfile(o2_, true), true},
      {"multi-origin at the built-in origin", PeerProfile(o1_, true), true},
      {"legacy at the built-in origin", PeerProfile(o1_, false), false},
  };
  RelayFallbacksOf fallbacks(coordinator_, std::string(sync::kBuiltinP2P), clock_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)a_.db().DeleteRelayRoute(peer_id_);
    coordinator_->OnProfile(peer_id_, c.profile, c.multi);
    const auto route = Route();
    ASSERT_TRUE(route.has_value());
    ASSERT_TRUE(coordinator_->OutboundClient(ctx_, true, *route).has_value());
    peer::RelayPlans plans = fallbacks.Plan({}, testing::ViewOf({{"text/plain"}}));
    ASSERT_EQ(plans.plans.size(), 1u);
    EXPECT_EQ(plans.plans[0].route.RelayOrigin, c.profile.relay_origin);
  }
}

// No fleet pass can apply a parked profile before the test gives a directory.
class RelayFleetWithoutDirectoryTest : public RelayFleetTest {
 protected:
  RelayFleetWithoutDirectoryTest() { start_with_directory_ = false; }
};

TEST_F(RelayFleetWithoutDirectoryTest, ProfilesWaitForTheDirectoryAndAreThenSavedOrDropped) {
  coordinator_->OnProfile(peer_id_, PeerProfile(o1_, true), true);
  ASSERT_EQ(coordinator_->PendingProfiles(), 1u);
  // A later profile of the same peer replaces the parked one.
  coordinator_->OnProfile(peer_id_, PeerProfile(o2_, true), true);
  ASSERT_EQ(coordinator_->PendingProfiles(), 1u);
  EXPECT_FALSE(Route());

  // A directory without o2: the parked route is dropped.
  auth_->Set(RelayDirectory{o1_, {o1_}});
  Wake();
  ASSERT_TRUE(Eventually([&] { return coordinator_->PendingProfiles() == 0; }));
  EXPECT_FALSE(Route());

  // Parked again while the directory is gone, then saved once it lists o2. A pass that read the
  // old directory may still be on its way (the profiles' notices queue passes): one that reads
  // the directory after it is gone starts only once that pass has ended.
  auth_->Set(std::nullopt);
  const int reads = auth_->Reads();
  Wake();
  ASSERT_TRUE(Eventually([&] { return auth_->Reads() > reads; }));
  coordinator_->OnProfile(peer_id_, PeerProfile(o2_, true), true);
  ASSERT_EQ(coordinator_->PendingProfiles(), 1u);
  auth_->Set(RelayDirectory{o1_, {o1_, o2_}});
  Wake();
  ASSERT_TRUE(Eventually([&] { return Route().has_value(); }));
  EXPECT_EQ(Route()->RelayOrigin, o2_);
  EXPECT_TRUE(coordinator_->RouteReady(peer_id_));
}

TEST_F(RelayFleetTest, AnOriginThatLeavesTheDirectoryIsDrainedThenRetiredAndMayComeBack) {
  ASSERT_TRUE(coordinator_->ProvideProfile(peer_id_, true).second);  // remembers o2
  ASSERT_TRUE(Eventually([&] { return Sorted(Mailboxes()) == Sorted({o1_, o2_}); }));

  // o2 leaves: drained for 30 minutes, its mailbox still running and its credential kept.
  auth_->Set(RelayDirectory{o1_, {o1_}});
  Wake();
  ASSERT_TRUE(Eventually([&] { return StopTime(o2_).value_or(0) != 0; }));
  const int64_t stop = *StopTime(o2_);
  EXPECT_EQ(stop, clock_.Now() + 30 * 60'000);
  ASSERT_TRUE(Eventually([&] { return auth_->Drained(o2_); }));
  EXPECT_EQ(Sorted(Mailboxes()), Sorted({o1_, o2_}));

  // A pass before the stop time keeps the first stop time.
  clock_.Advance(29 * 60'000);
  Wake();
  ASSERT_TRUE(Eventually([&] { return StopTime(o2_) == stop; }));

  // Past it: retired, the primary origin's mailbox untouched.
  clock_.Advance(60'000);
  Wake();
  ASSERT_TRUE(Eventually([&] { return Mailboxes() == std::vector<std::string>{o1_}; }));
  EXPECT_EQ(StopTime(o2_), stop);  // the entry stays

  // Back in the directory: in use again, with a new mailbox.
  auth_->Set(RelayDirectory{o1_, {o1_, o2_}});
  Wake();
  ASSERT_TRUE(Eventually([&] { return Sorted(Mailboxes()) == Sorted({o1_, o2_}); }));
  ASSERT_TRUE(Eventually([&] { return StopTime(o2_) == 0; }));
}

TEST_F(RelayFleetTest, TheBuiltInOriginIsNeverRetired) {
  ASSERT_TRUE(coordinator_->ProvideProfile(peer_id_, false).second);  // remembers o1
  auth_->Set(RelayDirectory{o2_, {o2_}});
  Wake();
  ASSERT_TRUE(Eventually([&] { return StopTime(o1_).value_or(0) != 0; }));
  clock_.Advance(31 * 60'000);
  Wake();
  ASSERT_TRUE(Eventually([&] { return Sorted(Mailboxes()) == Sorted({o1_, o2_}); }));
  ASSERT_TRUE(coordinator_->SnapshotClient());
  EXPECT_EQ(coordinator_->SnapshotClient()->client->Origin(), o1_);
}

TEST_F(RelayFleetTest, SendsUseTheRouteOriginsClientOnceTheHostHasACredential) {
  coordinator_->OnProfile(peer_id_, PeerProfile(o2_, true), true);
  const auto route = Route();
  ASSERT_TRUE(route);

  auto strict = coordinator_->OutboundClient(ctx_, true, *route);
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->client->Origin(), o2_);
  EXPECT_TRUE(auth_->Ensured(o2_));

  auth_->Refuse(o2_, true);
  EXPECT_FALSE(coordinator_->OutboundClient(ctx_, true, *route));
  auth_->Refuse(o2_, false);

  // Without a directory only the lenient pre-check takes the route, provisionally.
  auth_->Set(std::nullopt);
  EXPECT_FALSE(coordinator_->OutboundClient(ctx_, true, *route));
  auto lenient = coordinator_->OutboundClient(ctx_, false, *route);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->client->Origin(), o2_);
}

TEST_F(RelayFleetTest, SessionOffersFindTheMailboxTheirEnvelopeWasSealedFor) {
  ASSERT_TRUE(Eventually([&] { return Sorted(Mailboxes()) == Sorted({o1_, o2_}); }));
  auto stranger_identity = identity::Identity::FromSeed(std::vector<uint8_t>(32, 5)).value();
  auto stranger = relaycrypto::IdentitySigner(stranger_identity);
  const auto pk = stranger->Public();
  ASSERT_TRUE(a_.db().AddDevice(stranger->DeviceID(), std::vector<uint8_t>(pk.begin(), pk.end()),
                                "not trusted"));
  const auto self = relaycrypto::IdentitySigner(a_.core().ident);
  const std::string text = "handed over the session";
  const relaycrypto::Bytes plain(text.begin(), text.end());
  auto offer = [&](const relaycrypto::Signer& from, const std::string& origin) {
    const testing::Sealed s =
        testing::SealFor(from, *self, origin, base::RandomHex(16), plain, clock_.Now());
    return coordinator_->OnHandoffOffer(from.DeviceID(), testing::HandoffOffer(s));
  };
  // The mailbox whose origin the envelope verifies at takes it.
  EXPECT_TRUE(offer(*peer_, o2_).accept);
  EXPECT_EQ(offer(*peer_, "https://127.0.0.1:1").reason, "unavailable");
  // With several mailboxes an untrusted sender gets none.
  EXPECT_EQ(offer(*stranger, o2_).reason, "unavailable");
}

}  // namespace
}  // namespace zuvi::engine::relay
