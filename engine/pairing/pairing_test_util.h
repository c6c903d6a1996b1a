// Test helpers of the pairing component: one simulated device (a store in a temporary directory,
// its device service, identity and peer authority over fake hosts) and the plugin side of one
// authenticated connection between two such devices.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/random.h"
#include "engine/devices/device_host.h"
#include "engine/devices/device_service.h"
#include "engine/pairing/peer_authority.h"
#include "internal/identity/identity.h"
#include "internal/store/store.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::testing {

inline const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// The device service's host: records change events and peer-state pushes.
class RecordingDeviceHost final : public DeviceHost {
 public:
  void DevicesChanged(std::string_view type, std::string_view id) override {
    calls.push_back(std::string(type) + " " + std::string(id));
  }
  uint64_t AuditGeneration() override { return 0; }
  void RecordAudit(uint64_t, const DeviceAuditEvent&) override {}
  void ProductEvent(const base::Context&, std::string_view, std::string_view) override {}
  void ForgetAutoApplied(std::string_view) override {}
  void SyncPeerStates() override { ++pushes; }
  bool Connected(std::string_view, std::string_view) override { return false; }
  std::vector<std::string> calls;
  int pushes = 0;
};

// The authority's host, with every answer settable.
class FakeAuthHost final : public PeerAuthHost {
 public:
  PeerNetState NetState() override { return net; }
  void WithNetStateLocked(const std::function<void(const PeerNetState&)>& fn) override { fn(net); }
  uint64_t RuntimeGeneration() override { return runtime_generation; }
  bool HistoryActive() override { return history_active; }
  bool PairUsedBy(std::string_view backend, std::span<const uint8_t> proof,
                  const identity::Digest& t) override {
    ++pair_checks;
    return pair_used_by ? pair_used_by(backend, proof, t) : false;
  }
  void DeviceChanged(std::string_view id) override { changed.emplace_back(id); }
  void RefreshPeerStates() override { ++refreshes; }
  void ReconnectRefused(std::string_view, std::string_view reached, std::string_view expected,
                        std::string_view reason) override {
    refused.push_back(std::string(reached) + " " + std::string(expected) + " " +
                      std::string(reason));
  }
  base::Status Introduced(std::string_view backend, std::string_view introducer,
                          const std::vector<plugin::rpc::Candidate>& candidates) override {
    if (introduce_to) return introduce_to(backend, introducer, candidates);
    introduced.emplace_back(introducer, candidates);
    return introduce_result;
  }
  std::function<base::Status(std::string_view, std::string_view,
                             const std::vector<plugin::rpc::Candidate>&)>
      introduce_to;

  PeerNetState net{1, true};
  uint64_t runtime_generation = 0;
  bool history_active = true;
  std::function<bool(std::string_view, std::span<const uint8_t>, const identity::Digest&)>
      pair_used_by;
  std::vector<std::string> changed;
  int refreshes = 0;
  // Each refused reconnect: "<device reached> <device dialled, or empty> <reason>".
  std::vector<std::string> refused;
  int pair_checks = 0;
  std::vector<std::pair<std::string, std::vector<plugin::rpc::Candidate>>> introduced;
  base::Status introduce_result;
};

inline std::vector<uint8_t> Seed(uint8_t n) {
  std::vector<uint8_t> s(32);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(n * 37 + i);
  return s;
}

// One simulated device with its own data directory, identity and peer authority.
class TestDevice {
 public:
  TestDevice(base::ManualClock& clock, uint8_t seed, std::string name,
             std::string backend = "builtin.p2p", bool runtime_generations = false)
      : clock_(clock), name_(std::move(name)) {
    dir_ = std::filesystem::temp_directory_path() / base::UniqueName("zuvi_pairing_test_");
    std::filesystem::create_directories(dir_);
    auto db = store::Store::Open(dir_ / "zuvi.db", clock_);
    EXPECT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    ident_ = *identity::Identity::FromSeed(Seed(seed));
    const identity::PublicKey pk = ident_->Public();
    devices_ = std::make_unique<DeviceService>(*db_, std::vector<uint8_t>(pk.begin(), pk.end()),
                                               DeviceInfo{"computer", "linux"}, device_host_);
    auth_ = std::make_unique<PeerAuth>(
        PeerAuthConfig{std::move(backend), ident_, runtime_generations, &clock_, {}}, *db_,
        *devices_, auth_host_);
  }
  ~TestDevice() {
    auth_.reset();
    devices_.reset();
    if (db_) (void)db_->Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  PeerAuth& auth() { return *auth_; }
  FakeAuthHost& host() { return auth_host_; }
  RecordingDeviceHost& device_host() { return device_host_; }
  DeviceService& devices() { return *devices_; }
  store::Store& db() { return *db_; }
  const std::shared_ptr<const identity::Identity>& ident() const { return ident_; }
  std::string id() const { return ident_->DeviceID(); }
  const std::string& name() const { return name_; }
  std::vector<uint8_t> pk() const {
    const identity::PublicKey k = ident_->Public();
    return {k.begin(), k.end()};
  }

  // Trusts the peer and authorises its binding on this device's backend.
  void Approve(const std::string& peer_id) {
    auto d = db_->GetDevice(peer_id);
    ASSERT_TRUE(d) << d.error().message();
    auto b = db_->InstanceBinding(peer_id, auth_->backend_id());
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_TRUE(db_->ApproveDevice(peer_id, d->Revision, {{b->ID, b->Revision}}));
  }

 private:
  base::ManualClock& clock_;
  std::string name_;
  std::filesystem::path dir_;
  std::unique_ptr<store::Store> db_;
  std::shared_ptr<const identity::Identity> ident_;
  RecordingDeviceHost device_host_;
  FakeAuthHost auth_host_;
  std::unique_ptr<DeviceService> devices_;
  std::unique_ptr<PeerAuth> auth_;
};

// The decisions of one connection, on the dialling and on the listening side.
struct LinkResult {
  std::string dial_conn;
  std::string listen_conn;
  base::Result<plugin::rpc::PeerDecision> at_dialer = base::Err("not run");
  base::Result<plugin::rpc::PeerDecision> at_listener = base::Err("not run");
  // The answers to the connected events a plugin reports once both sides allowed.
  base::Status dial_event;
  base::Status listen_event;
};

// One side of a connection as its plugin sees it: the engine's authority and the name and
// address the side announces.
struct LinkSide {
  plugin::rpc::PeerAuthority& auth;
  std::string name;
};

// What a peer-session plugin does for one new connection: hellos, proofs and checks on both
// sides, the listener checking first (so the pair proof is consumed before the dialler's check).
// The listener has read the dialler's hello before it asks for its own, and hands it over. The
// dial is the pairing attempt's when one is given, else a reconnect, which names the device it is
// for when expected is given.
inline LinkResult Link(LinkSide dialer, LinkSide listener,
                       std::optional<std::string> attempt = std::nullopt,
                       std::optional<std::string> expected = std::nullopt,
                       std::string binding = "Y2hhbm5lbC1iaW5kaW5n") {
  namespace rpc = plugin::rpc;
  LinkResult r;
  r.dial_conn = base::RandomHex(32);
  r.listen_conn = base::RandomHex(32);
  auto hd = dialer.auth.IdentityHello(Ctx(), {r.dial_conn, "outgoing", attempt, binding,
                                              std::nullopt, std::nullopt, std::move(expected)});
  if (!hd) {
    r.at_dialer = base::Err(hd.error());
    return r;
  }
  auto hl = listener.auth.IdentityHello(
      Ctx(), {r.listen_conn, "incoming", std::nullopt, binding, std::nullopt, hd->hello});
  if (!hl) {
    r.at_listener = base::Err(hl.error());
    return r;
  }
  auto pd = dialer.auth.IdentityProve(Ctx(), {r.dial_conn, hl->hello});
  if (!pd) {
    r.at_dialer = base::Err(pd.error());
    return r;
  }
  auto pl = listener.auth.IdentityProve(Ctx(), {r.listen_conn, hd->hello});
  if (!pl) {
    r.at_listener = base::Err(pl.error());
    return r;
  }
  r.at_listener = listener.auth.CheckPeer(Ctx(), {r.listen_conn,
                                                  "incoming",
                                                  std::nullopt,
                                                  {1, dialer.name, "addr-" + dialer.name},
                                                  pd->proof,
                                                  pd->pair_proof});
  r.at_dialer = dialer.auth.CheckPeer(Ctx(), {r.dial_conn,
                                              "outgoing",
                                              attempt,
                                              {1, listener.name, "addr-" + listener.name},
                                              pl->proof,
                                              std::nullopt});
  return r;
}

inline LinkResult Link(TestDevice& dialer, TestDevice& listener,
                       std::optional<std::string> attempt = std::nullopt,
                       std::optional<std::string> expected = std::nullopt) {
  return Link(LinkSide{dialer.auth(), dialer.name()}, LinkSide{listener.auth(), listener.name()},
              std::move(attempt), std::move(expected));
}

// The first connection of two devices: the dialler's pairing attempt to the listener, as a
// candidate's dial makes it (no ticket).
inline LinkResult PairingLink(TestDevice& dialer, TestDevice& listener) {
  base::Result<std::string> attempt =
      dialer.auth().NewAttempt("addr-" + listener.name(), listener.id(), {});
  EXPECT_TRUE(attempt) << attempt.error().message();
  return Link(dialer, listener, attempt ? std::optional<std::string>(*attempt) : std::nullopt);
}

// The plugin-protocol code of an error ("ok" for a success).
inline std::string RpcCodeOf(const base::Error& err) {
  return std::string(plugin::rpc::CodeOf(err));
}

template <typename T>
std::string RpcCodeOf(const base::Result<T>& r) {
  return r ? std::string("ok") : RpcCodeOf(r.error());
}

}  // namespace zuvi::engine::testing
