#include "engine/devices/device_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"
#include "engine/core/error.h"
#include "internal/identity/identity.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

// Records every call the service makes of the engine around it.
class FakeHost final : public DeviceHost {
 public:
  void DevicesChanged(std::string_view type, std::string_view id) override {
    calls.push_back("changed " + std::string(type) + " " + std::string(id));
  }
  uint64_t AuditGeneration() override { return 7; }
  void RecordAudit(uint64_t generation, const DeviceAuditEvent& event) override {
    EXPECT_EQ(generation, 7u);
    audits.push_back(event);
  }
  void ProductEvent(const base::Context&, std::string_view name, std::string_view result) override {
    calls.push_back("product " + std::string(name) + " " + std::string(result));
  }
  void ForgetAutoApplied(std::string_view id) override {
    calls.push_back("forget " + std::string(id));
  }
  void SyncPeerStates() override { calls.push_back("push"); }
  PeerLinkSnapshots LinkSnapshots() override {
    ++snapshots;
    return links;
  }
  bool Connected(std::string_view instance, std::string_view device) override {
    return connected == std::string(instance) + "/" + std::string(device);
  }
  void StopLanPeer(std::string_view instance, std::string_view device, bool inbound) override {
    calls.push_back("lan " + std::string(instance) + " " + std::string(device) +
                    (inbound ? " inbound" : " all"));
  }
  bool HasRelay() override { return relay; }
  bool RelayRouteReady(std::string_view) override { return true; }
  void RevokeRelayPeer(std::string_view device, bool forget) override {
    calls.push_back("relay " + std::string(device) + (forget ? " forget" : " keep"));
  }

  // The calls since the last Take.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::vector<DeviceAuditEvent> audits;
  PeerLinkSnapshots links;
  std::string connected;  // "instance/device"
  bool relay = true;
  int snapshots = 0;
};

std::vector<uint8_t> Key(uint8_t seed) {
  std::vector<uint8_t> k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed * 31 + i);
  return k;
}

const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

void ExpectErr(const base::Error& err, std::string_view code, std::string_view message) {
  const Error e = ErrorOf(err);
  EXPECT_EQ(e.code, code) << e.Text();
  EXPECT_EQ(e.message, message);
}

class DeviceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        std::filesystem::temp_directory_path() /
        base::UniqueName(std::string("zuvi_devices_test_") + info->name() + "_");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto db = store::Store::Open(dir_ / "zuvi.db", clock_);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    svc_ = std::make_unique<DeviceService>(*db_, Key(0), DeviceInfo{"computer", "linux"}, host_);
  }
  void TearDown() override {
    svc_.reset();
    if (db_) (void)db_->Close();
    std::filesystem::remove_all(dir_);
  }

  // A peer met on "peer.a" with a name, as peer authentication records it.
  PeerRecord Meet(uint8_t seed, std::string name = "phone", std::string address = "",
                  bool ticket = false, std::string instance = "peer.a") {
    auto r = svc_->RecordPeer(instance, Key(seed), name, address, {}, ticket);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : PeerRecord{};
  }

  std::string FingerprintOf(uint8_t seed) { return identity::Fingerprint(Key(0), Key(seed)); }

  // A device trusted and its binding on "peer.a" authorised.
  PeerRecord Paired(uint8_t seed) {
    PeerRecord p = Meet(seed);
    auto d = svc_->ApproveDevice(Ctx(), {p.device.ID,
                                         p.device.Revision,
                                         FingerprintOf(seed),
                                         {{p.binding.ID, p.binding.Revision}}});
    EXPECT_TRUE(d) << d.error().message();
    p.device = *db_->GetDevice(p.device.ID);
    p.binding = *db_->GetBinding(p.binding.ID);
    host_.Take();
    host_.audits.clear();
    return p;
  }

  base::ManualClock clock_;
  std::filesystem::path dir_;
  std::unique_ptr<store::Store> db_;
  FakeHost host_;
  std::unique_ptr<DeviceService> svc_;
};

TEST_F(DeviceServiceTest, RecordPeerStoresAPendingDeviceAndPublishesOnlyRealChanges) {
  const PeerRecord p = Meet(1, "phone", "10.0.0.2:4000");
  EXPECT_EQ(p.device.ID, identity::DeviceID(Key(1)));
  EXPECT_EQ(p.device.Trust, "pending");
  EXPECT_EQ(p.device.Revision, 1);
  EXPECT_EQ(p.binding.State, "pending");
  EXPECT_EQ(p.binding.ID.size(), 32u);
  EXPECT_TRUE(p.binding.SyncEnabled);
  EXPECT_EQ(std::string(p.binding.Endpoint.begin(), p.binding.Endpoint.end()), "10.0.0.2:4000");
  EXPECT_EQ(host_.Take(), std::vector<std::string>{"changed device " + p.device.ID});

  // Met again unchanged, then with a new address alone: stored, no event.
  Meet(1, "phone", "10.0.0.2:4000");
  const PeerRecord moved = Meet(1, "phone", "10.0.0.3:4000");
  EXPECT_TRUE(host_.Take().empty());
  EXPECT_EQ(moved.binding.ID, p.binding.ID);
  EXPECT_EQ(db_->GetBinding(p.binding.ID)->Endpoint, moved.binding.Endpoint);
  // An empty address keeps the stored endpoint.
  EXPECT_EQ(Meet(1, "phone", "").binding.Endpoint, moved.binding.Endpoint);

  // A new name raises the device revision; a pairing proof raises the ticket flag for good.
  const PeerRecord renamed = Meet(1, "my phone", "", true);
  EXPECT_EQ(renamed.device.Revision, 2);
  EXPECT_TRUE(renamed.binding.Ticket);
  EXPECT_EQ(host_.Take(), std::vector<std::string>{"changed device " + p.device.ID});
  EXPECT_TRUE(Meet(1, "my phone").binding.Ticket);
  EXPECT_TRUE(host_.Take().empty());

  // A name over 64 bytes is not stored.
  EXPECT_EQ(Meet(1, std::string(65, 'n')).device.ReportedName, "");
}

TEST_F(DeviceServiceTest, PendingLimitRefusesNewDevicesButStillRecordsKnownOnes) {
  for (int i = 1; i <= kMaxPendingDevices; ++i) Meet(static_cast<uint8_t>(i));
  auto refused = svc_->RecordPeer("peer.a", Key(200), "new", "", {}, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kErrTooManyUnapproved));
  EXPECT_FALSE(db_->GetDevice(identity::DeviceID(Key(200))));

  const PeerRecord known = Meet(5, "renamed", "", false, "peer.b");
  EXPECT_EQ(known.device.ReportedName, "renamed");
  EXPECT_EQ(known.binding.InstanceID, "peer.b");
}

TEST_F(DeviceServiceTest, RecordPeerRefusesAnIdOfAnotherKey) {
  Meet(1);
  // The same ID stored under a different key (as a forged or corrupted row would be).
  ASSERT_TRUE(db_->AddDevice("aaaaaaaaaaaaaaaaaaaaaaaaaa", Key(9), "x"));
  auto r = db_->AddDevice("aaaaaaaaaaaaaaaaaaaaaaaaaa", Key(1), "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(store::kErrDeviceKeyConflict));
  ExpectErr(DeviceStoreErr(r.error()), "identity_mismatch",
            "the device identity conflicts with a registered one");
}

TEST_F(DeviceServiceTest, TrustChecksTheFingerprintBeforeWriting) {
  const PeerRecord p = Meet(1);
  host_.Take();
  auto wrong = svc_->TrustDevice(Ctx(), {p.device.ID, 1, FingerprintOf(2)});
  ASSERT_FALSE(wrong);
  ExpectErr(wrong.error(), "identity_mismatch", "the fingerprint does not match this device");
  EXPECT_EQ(db_->GetDevice(p.device.ID)->Revision, 1);
  EXPECT_TRUE(host_.Take().empty());

  std::string lower = FingerprintOf(1);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto trusted = svc_->TrustDevice(Ctx(), {p.device.ID, 1, "  " + lower + " "});
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->trust, "trusted");
  EXPECT_EQ(trusted->revision, 2);
  EXPECT_EQ(trusted->bindings.at(0).state, "pending");  // trust alone authorises nothing
  EXPECT_EQ(host_.Take(), (std::vector<std::string>{"push", "changed device " + p.device.ID}));
  ASSERT_EQ(host_.audits.size(), 1u);
  EXPECT_EQ(host_.audits[0], DeviceEvent("trust.device_trusted", p.device.ID));

  // Trusting again still writes but records no second audit event.
  ASSERT_TRUE(svc_->TrustDevice(Ctx(), {p.device.ID, 2, FingerprintOf(1)}));
  EXPECT_EQ(host_.audits.size(), 1u);
  EXPECT_EQ(db_->GetDevice(p.device.ID)->Revision, 3);
}

TEST_F(DeviceServiceTest, ArgumentRules) {
  struct Case {
    std::string name;
    base::Error err;
    std::string message;
  };
  const std::string rename_msg =
      "ID, a non-zero ExpectedRevision and a valid name (at most 64 bytes, no control "
      "characters) are required";
  const std::string approve_msg =
      "device revision, fingerprint and pending binding revisions are required";
  auto err_of = [](auto r) { return r ? base::Error("unexpected success") : r.error(); };
  const Case cases[] = {
      {"rename no id", err_of(svc_->RenameDevice(Ctx(), {"", 1, "x"})), rename_msg},
      {"rename rev 0", err_of(svc_->RenameDevice(Ctx(), {"d", 0, "x"})), rename_msg},
      {"rename space", err_of(svc_->RenameDevice(Ctx(), {"d", 1, " x"})), rename_msg},
      {"rename tab", err_of(svc_->RenameDevice(Ctx(), {"d", 1, "a\tb"})), rename_msg},
      {"rename 65", err_of(svc_->RenameDevice(Ctx(), {"d", 1, std::string(65, 'a')})), rename_msg},
      {"trust no fp", err_of(svc_->TrustDevice(Ctx(), {"d", 1, ""})),
       "ID, a non-zero ExpectedRevision and ExpectedFingerprint are required"},
      {"approve blank fp", err_of(svc_->ApproveDevice(Ctx(), {"d", 1, "  ", {{"b", 1}}})),
       approve_msg},
      {"approve negative", err_of(svc_->ApproveDevice(Ctx(), {"d", -1, "f", {{"b", 1}}})),
       approve_msg},
      {"approve none", err_of(svc_->ApproveDevice(Ctx(), {"d", 1, "f", {}})), approve_msg},
      {"approve dup", err_of(svc_->ApproveDevice(Ctx(), {"d", 1, "f", {{"b", 1}, {"b", 1}}})),
       "invalid binding revisions"},
      {"approve rev 0", err_of(svc_->ApproveDevice(Ctx(), {"d", 1, "f", {{"b", 0}}})),
       "invalid binding revisions"},
      {"unpair", err_of(svc_->UnpairDevice(Ctx(), {"d", 0})),
       "ID and a non-zero ExpectedRevision are required"},
      {"authorize", err_of(svc_->AuthorizeBinding(Ctx(), "", 1)),
       "ID and a non-zero ExpectedRevision are required"},
      {"remove", err_of(svc_->RemoveBinding(Ctx(), "b", 0)),
       "ID and a non-zero ExpectedRevision are required"},
      {"policy empty direction",
       err_of(svc_->SetBindingPolicy(Ctx(), {"b", 1, {"", "send_only", "disabled"}})),
       "valid text, images and files sync directions are required"},
      {"update nothing", err_of(svc_->UpdateBinding(Ctx(), {"b", 1, {}, {}})),
       "enabled or policy is required"},
      {"update bad policy",
       err_of(svc_->UpdateBinding(Ctx(), {"b", 1, true, BindingSyncPolicy{"x", "x", "x"}})),
       "valid text, images and files sync directions are required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectErr(c.err, "invalid_argument", c.message);
  }
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(DeviceServiceTest, RenameAndStaleRevisions) {
  const PeerRecord p = Meet(1, "reported");
  auto named = svc_->RenameDevice(Ctx(), {p.device.ID, 1, "Desk"});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Desk");
  EXPECT_EQ(host_.Take().back(), "changed device " + p.device.ID);

  auto stale = svc_->RenameDevice(Ctx(), {p.device.ID, 1, "Other"});
  ASSERT_FALSE(stale);
  ExpectErr(stale.error(), "conflict", "the device changed; reload it");

  auto cleared = svc_->RenameDevice(Ctx(), {p.device.ID, 2, ""});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->name, "");
  EXPECT_EQ(cleared->reported_name, "reported");  // what a display name falls back to
  EXPECT_TRUE(host_.audits.empty());

  auto missing = svc_->RenameDevice(Ctx(), {"nosuchdevice", 1, "x"});
  ASSERT_FALSE(missing);
  ExpectErr(missing.error(), "not_found", "no such device or binding");
}

TEST_F(DeviceServiceTest, ApproveNeedsExactlyThePendingBindings) {
  const PeerRecord a = Meet(1, "phone", "", false, "peer.a");
  const PeerRecord b = Meet(1, "phone", "", false, "peer.b");
  const std::string fp = FingerprintOf(1);
  host_.Take();

  // One pending binding omitted, then one unknown listed, then a stale revision.
  const std::vector<std::vector<BindingRequest>> wrong = {
      {{a.binding.ID, 1}},
      {{a.binding.ID, 1}, {b.binding.ID, 1}, {"ffffffffffffffffffffffffffffffff", 1}},
      {{a.binding.ID, 1}, {b.binding.ID, 2}},
  };
  for (const auto& bindings : wrong) {
    auto r = svc_->ApproveDevice(Ctx(), {a.device.ID, 1, fp, bindings});
    ASSERT_FALSE(r);
    ExpectErr(r.error(), "conflict", "the device changed; reload it");
  }
  EXPECT_EQ(db_->GetDevice(a.device.ID)->Trust, "pending");
  EXPECT_EQ(db_->GetBinding(a.binding.ID)->State, "pending");
  EXPECT_TRUE(host_.Take().empty());

  auto ok =
      svc_->ApproveDevice(Ctx(), {a.device.ID, 1, fp, {{a.binding.ID, 1}, {b.binding.ID, 1}}});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->trust, "trusted");
  ASSERT_EQ(ok->bindings.size(), 2u);
  EXPECT_EQ(ok->bindings[0].state, "authorized");
  EXPECT_EQ(ok->bindings[1].state, "authorized");
  EXPECT_EQ(host_.Take(), (std::vector<std::string>{"push", "changed device " + a.device.ID,
                                                    "product pairing_completed succeeded"}));
  EXPECT_EQ(host_.audits.at(0).target_count, 2);

  // Already trusted, a new pending binding: audited again, no second product event.
  const PeerRecord c = Meet(1, "phone", "", false, "peer.c");
  host_.Take();
  ASSERT_TRUE(svc_->ApproveDevice(Ctx(), {a.device.ID, 2, fp, {{c.binding.ID, 1}}}));
  EXPECT_EQ(host_.Take(), (std::vector<std::string>{"push", "changed device " + a.device.ID}));
  EXPECT_EQ(host_.audits.size(), 2u);
  EXPECT_EQ(host_.audits.back().kind, "trust.device_approved");
}

TEST_F(DeviceServiceTest, BindingOperations) {
  const PeerRecord pending = Meet(1);
  auto refused = svc_->AuthorizeBinding(Ctx(), pending.binding.ID, 1);
  ASSERT_FALSE(refused);
  ExpectErr(refused.error(), "not_found", "no such device or binding");

  const PeerRecord p = Paired(2);
  const std::string dev = p.device.ID;

  // Files send-only: inbound LAN transfers stop, no peer push, the trust revision stays.
  auto policy = svc_->SetBindingPolicy(
      Ctx(), {p.binding.ID, p.binding.Revision, {"bidirectional", "receive_only", "send_only"}});
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(policy->policy, (BindingSyncPolicy{"bidirectional", "receive_only", "send_only"}));
  EXPECT_EQ(host_.Take(),
            (std::vector<std::string>{"lan peer.a " + dev + " inbound", "changed device " + dev}));
  EXPECT_EQ(db_->GetBinding(p.binding.ID)->AuthRevision, p.binding.AuthRevision);
  DeviceAuditEvent updated = DeviceEvent("trust.binding_updated", dev);
  updated.binding_id = p.binding.ID;
  updated.backend_id = "peer.a";
  EXPECT_EQ(host_.audits.back(), updated);

  // Switch off: every LAN transfer stops, peers are pushed, relay receives end, the route stays.
  auto off = svc_->SetBindingSync(Ctx(), {p.binding.ID, policy->revision, false});
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->sync_enabled);
  EXPECT_FALSE(off->relay_route_ready);
  EXPECT_EQ(host_.Take(),
            (std::vector<std::string>{"lan peer.a " + dev + " all", "push",
                                      "relay " + dev + " keep", "changed device " + dev}));
  EXPECT_EQ(db_->GetBinding(p.binding.ID)->AuthRevision, p.binding.AuthRevision + 1);
  // Switched off but authorised: still an allowed peer.
  EXPECT_EQ(svc_->AllowedPeerOn("peer.a", dev), true);
  EXPECT_EQ(svc_->AllowedPeerOn("peer.b", dev), false);
  EXPECT_EQ(svc_->AllowedPeerOn("peer.a", "nosuchdevice"), false);

  // Both at once; the stale revision is a conflict.
  auto stale = svc_->UpdateBinding(Ctx(), {p.binding.ID, policy->revision, true, {}});
  ASSERT_FALSE(stale);
  ExpectErr(stale.error(), "conflict", "the device changed; reload it");
  auto both = svc_->UpdateBinding(
      Ctx(), {p.binding.ID, off->revision, true,
              BindingSyncPolicy{"bidirectional", "bidirectional", "bidirectional"}});
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->sync_enabled);
  EXPECT_TRUE(both->relay_route_ready);
  EXPECT_EQ(host_.Take(), (std::vector<std::string>{"push", "changed device " + dev}));

  // Removing the binding stops LAN transfers, forgets the relay route and pushes peers.
  ASSERT_TRUE(svc_->RemoveBinding(Ctx(), p.binding.ID, both->revision));
  EXPECT_EQ(host_.Take(),
            (std::vector<std::string>{"lan peer.a " + dev + " all", "relay " + dev + " forget",
                                      "push", "changed device " + dev}));
  EXPECT_EQ(host_.audits.back().kind, "trust.binding_removed");
  EXPECT_EQ(svc_->AllowedPeerOn("peer.a", dev), false);
  auto gone = svc_->RemoveBinding(Ctx(), p.binding.ID, both->revision);
  ExpectErr(gone.error(), "not_found", "no such device or binding");
}

TEST_F(DeviceServiceTest, UnpairRevokesEverythingAndARevokedDeviceReturnsPending) {
  const PeerRecord p = Paired(3);
  const std::string dev = p.device.ID;
  store::Candidate friend_of;
  friend_of.DeviceID = identity::DeviceID(Key(40));
  friend_of.Name = "friend";
  ASSERT_TRUE(db_->ReplaceVouches(dev, "peer.a", {friend_of}, clock_.Now(), 60'000));
  ASSERT_EQ(db_->Candidates(clock_.Now(), 60'000)->size(), 1u);

  ASSERT_TRUE(svc_->UnpairDevice(Ctx(), {dev, p.device.Revision}));
  EXPECT_EQ(host_.Take(),
            (std::vector<std::string>{"forget " + dev, "lan  " + dev + " all",
                                      "relay " + dev + " forget", "push", "changed device " + dev,
                                      "changed candidate " + dev}));
  EXPECT_EQ(host_.audits.back(), DeviceEvent("trust.device_revoked", dev));
  EXPECT_TRUE(db_->Candidates(clock_.Now(), 60'000)->empty());
  EXPECT_TRUE(db_->Bindings(dev)->empty());
  auto read = svc_->GetDevice(dev);
  ASSERT_FALSE(read);
  ExpectErr(read.error(), "not_found", "no such device or binding");
  EXPECT_TRUE(svc_->ListDevices()->empty());
  EXPECT_EQ(svc_->AllowedPeerOn("peer.a", dev), false);
  // The old binding revision no longer names anything.
  ExpectErr(svc_->AuthorizeBinding(Ctx(), p.binding.ID, p.binding.Revision).error(), "not_found",
            "no such device or binding");

  // The same key presenting itself again starts over as pending, with a new binding.
  const PeerRecord again = Meet(3);
  EXPECT_EQ(again.device.Trust, "pending");
  EXPECT_NE(again.binding.ID, p.binding.ID);
  EXPECT_EQ(again.binding.State, "pending");
  EXPECT_EQ(svc_->AllowedPeerOn("peer.a", dev), false);
}

TEST_F(DeviceServiceTest, ListingProjectsLinksAndInfo) {
  const PeerRecord a = Paired(1);
  const PeerRecord b = Meet(2);
  ASSERT_TRUE(db_->SetDeviceInfo(a.device.ID, a.binding.ID,
                                 static_cast<uint64_t>(a.device.Revision + a.binding.AuthRevision),
                                 "phone", "beos"));
  host_.relay = false;
  host_.connected = "peer.a/" + a.device.ID;
  host_.links["peer.a"][a.device.ID] = {a.device.ID, "connected", "direct", 12, 1000};
  host_.links["peer.a"][b.device.ID] = {b.device.ID, "connecting", "", 0, 2000};
  host_.snapshots = 0;

  auto list = svc_->ListDevices();
  ASSERT_TRUE(list);
  EXPECT_EQ(host_.snapshots, 1);  // once per list, not per binding
  ASSERT_EQ(list->size(), 2u);
  const Device& da = (*list)[0];
  EXPECT_EQ(da.fingerprint, FingerprintOf(1));
  EXPECT_EQ(da.device_info, (DeviceInfo{"phone", "unknown"}));
  EXPECT_EQ(da.bindings.at(0).connection, "connected");
  EXPECT_EQ(da.bindings.at(0).connection_path, "direct");
  EXPECT_EQ(da.bindings.at(0).latency_ms, 12);
  EXPECT_FALSE(da.bindings.at(0).relay_route_ready);  // no relay transport
  const Device& db = (*list)[1];
  EXPECT_FALSE(db.device_info.has_value());
  // Connecting is shown only for an authorised binding; the check time still is.
  EXPECT_EQ(db.bindings.at(0).connection, "disconnected");
  EXPECT_EQ(db.bindings.at(0).last_checked_ms, 2000);
  EXPECT_EQ(db.bindings.at(0).policy,
            (BindingSyncPolicy{"bidirectional", "bidirectional", "bidirectional"}));

  const std::string json = *base::json::Marshal(da);
  EXPECT_NE(json.find("\"trust\":\"trusted\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"device_info\":{\"kind\":\"phone\",\"os\":\"unknown\"}"), std::string::npos)
      << json;
  EXPECT_EQ(json.find("endpoint"), std::string::npos);
}

}  // namespace
}  // namespace zuvi::engine
