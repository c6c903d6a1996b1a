// Test support for the relay's sending side: a zuvi-relay server on 127.0.0.1 and two running
// engines, A and B, each with its relay coordinator on that server. They trust each other with
// their real device keys and hold authorised bindings on the peer-session backend, but no live
// session: what A commits for B goes through the relay. B's relay profile is A's route to B.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_test_util.h"
#include "engine/peer/peer_test_util.h"
#include "engine/relay/coordinator.h"
#include "engine/relay/relay_test_util.h"
#include "engine/relay/routes.h"
#include "internal/identity/identity.h"
#include "internal/relayserver/service.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay::testing {

// Records what a send reports.
class RecordingHost final : public sync::BackendHost {
 public:
  struct Progress {
    std::string stage;
    int64_t sent = 0;
    int64_t total = 0;
  };
  base::Status Register(const std::vector<sync::TargetKey>&) override { return {}; }
  void Report(const sync::TargetKey&, std::string_view, const base::Error*) override {}
  void ReportReceipt(const sync::TargetKey&, std::string_view, std::string_view,
                     const base::Error*) override {}
  void ReportProgress(const sync::TargetKey&, std::string_view stage, int64_t sent, int64_t total,
                      int64_t, int64_t) override {
    std::function<void(int64_t, int64_t)> fn;
    {
      std::lock_guard lock(mu);
      progress.push_back({std::string(stage), sent, total});
      fn = on_progress;
    }
    if (fn) fn(sent, total);
  }
  void ReportRoute(const sync::TargetKey&, std::string_view route) override {
    std::lock_guard lock(mu);
    routes.emplace_back(route);
  }

  std::vector<Progress> Taken() {
    std::lock_guard lock(mu);
    return std::exchange(progress, {});
  }

  std::mutex mu;
  std::vector<Progress> progress;
  std::vector<std::string> routes;
  std::function<void(int64_t, int64_t)> on_progress;
};

class RelayPair : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1'700'000'000'000;

  void SetUp() override {
    ASSERT_TRUE(StartRelay());
    ASSERT_NE(
        server_->relay().HandleAdmin(ctx_, "{\"op\":\"add_key\",\"key\":\"k1\"}").find("true"),
        std::string::npos);
    ServerStarted();
    OpenEngines();
  }

  // Opens A and B on the relay at relay_origin_ with access_key_, trusting each other, with B's
  // relay profile as A's route to B.
  void OpenEngines() {
    ASSERT_TRUE(OpenSide(a_, a_coord_, "a"));
    ASSERT_TRUE(OpenSide(b_, b_coord_, "b"));
    TrustEachOther(a_, b_);
    TrustEachOther(b_, a_);
    for (peer::testing::PeerEngine* e : {&a_, &b_}) ASSERT_TRUE(EnableRelay(*e, true));
    ASSERT_TRUE(Eventually([&] {
      return a_coord_->SnapshotClient().has_value() && b_coord_->SnapshotClient().has_value();
    }));
    ASSERT_TRUE(ExchangeProfile());
  }

  void TearDown() override {
    a_.Close(ctx_);
    b_.Close(ctx_);
    a_coord_.reset();
    b_coord_.reset();
    if (server_) server_->Stop();
  }

  // The relay on its data directory (again, after a Stop: the same ports, so the same origin).
  [[nodiscard]] ::testing::AssertionResult StartRelay() {
    zuvi::relay::Options ro;
    ro.data_dir = dir_.path() / "relay";
    ro.clock = &clock_;
    ro.tls_cert = tls_cert_;
    ro.tls_key = tls_key_;
    if (adjust_server_) adjust_server_(ro);
    auto server = zuvi::relay::Service::Start(std::move(ro));
    if (!server) return ::testing::AssertionFailure() << server.error().message();
    server_ = std::move(*server);
    relay_origin_ = server_->origin();
    return ::testing::AssertionSuccess();
  }

  // Runs once the relay is up, before either engine opens.
  virtual void ServerStarted() {}

  [[nodiscard]] ::testing::AssertionResult OpenSide(peer::testing::PeerEngine& e,
                                                    std::shared_ptr<Coordinator>& coord,
                                                    const std::string& name) {
    e.options = [this, &e, &coord, name](Options& o) {
      RelayConfig cfg;
      cfg.sync = e.service;
      cfg.peers = e.set;
      cfg.configure_client = [this, name](relayclient::Config& c) {
        c.allow_loopback_storage = true;
        c.ca_file = ca_file_;
        if (client_config_) client_config_(name, c);
      };
      coord = NewRelayCoordinator(std::move(cfg));
      o.neighbours.relay = NewRelayNeighbour(coord);
    };
    return e.Open(ctx_, clock_, (dir_.path() / name).string());
  }

  [[nodiscard]] ::testing::AssertionResult EnableRelay(peer::testing::PeerEngine& e, bool on,
                                                       int64_t max_bytes = 0) {
    return e.UpdateSettings(ctx_, [&](Settings& s) {
      s.sync.relay.enabled = on;
      s.sync.relay.url = relay_origin_;
      s.sync.relay.access_key = access_key_;
      s.sync.relay.max_bytes = max_bytes;
    });
  }

  // other as a trusted device of e, with its real key and an authorised binding.
  static void TrustEachOther(peer::testing::PeerEngine& e, peer::testing::PeerEngine& other) {
    store::Store& db = e.db();
    const auto pk = other.core().ident->Public();
    auto d = db.AddDevice(other.self(), std::vector<uint8_t>(pk.begin(), pk.end()), "peer");
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE(db.TrustDevice(other.self(), d->Revision));
    const std::vector<uint8_t> remote = {1, 2, 3};
    auto b = db.AddBinding(base::RandomHex(16), other.self(), sync::kBuiltinP2P, remote);
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_TRUE(db.AuthorizeBinding(b->ID, b->Revision));
  }

  // B's relay profile for A, stored by A as its route to B.
  [[nodiscard]] ::testing::AssertionResult ExchangeProfile() {
    auto [profile, ok] = b_coord_->ProvideProfile(a_.self(), false);
    if (!ok) return ::testing::AssertionFailure() << "no profile";
    a_coord_->OnProfile(b_.self(), profile, false);
    if (!a_.db().GetRelayRoute(b_.self())) return ::testing::AssertionFailure() << "no route";
    return ::testing::AssertionSuccess();
  }

  // Lets files of file_cap bytes cross between A and B, at the relay's largest transfer, and
  // waits until A's route to B carries that cap.
  [[nodiscard]] bool TakeLargeFiles(int64_t file_cap) {
    for (peer::testing::PeerEngine* e : {&a_, &b_}) {
      auto st = e->UpdateSettings(ctx_, [&](Settings& s) {
        s.sync.cross_network_file_max_bytes = file_cap;
        s.limits.max_total_bytes = std::max(s.limits.max_total_bytes, file_cap);
        s.limits.max_file_bytes = std::max(s.limits.max_file_bytes, file_cap);
        // The settings read back hold no access key: give it again.
        s.sync.relay.url = relay_origin_;
        s.sync.relay.access_key = access_key_;
        s.sync.relay.max_bytes = kLargestRelayMaxBytes;
      });
      if (!st) return false;
    }
    return Profiled();
  }

  // B's profile again, until A's route to B carries the largest cap.
  [[nodiscard]] bool Profiled() {
    return Eventually([&] {
      if (!ExchangeProfile()) return false;
      auto route = a_.db().GetRelayRoute(b_.self());
      return route && route->MaxBytes >= kLargestRelayMaxBytes;
    });
  }

  SubmissionResult Commit(std::string_view request_id, ContentInput in) {
    auto h = a_.engine->ImportContent(ctx_, in);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    CommitRequest req;
    req.request_id = std::string(request_id);
    req.lease_id = h ? h->lease_id : "";
    SubmissionResult result;
    EXPECT_TRUE(a_.engine->CommitContent(ctx_, req, &result));
    return result;
  }

  Operation Op(const SubmissionResult& r) {
    auto op = a_.engine->GetOperation(ctx_, r.operation_id);
    EXPECT_TRUE(op) << r.operation_id;
    return op ? *op : Operation{};
  }

  size_t HistoryOfBFromA() {
    ListHistoryRequest req;
    req.limit = 200;
    auto page = b_.engine->ListHistory(ctx_, req);
    if (!page) return 0;
    size_t n = 0;
    for (const auto& item : page->items) n += item.origin.device_id == a_.self() ? 1 : 0;
    return n;
  }

  // Changes to the relay's options, set before SetUp.
  std::function<void(zuvi::relay::Options&)> adjust_server_;
  // Changes to a side's relay client configuration ("a" or "b"), set before SetUp.
  std::function<void(const std::string& side, relayclient::Config&)> client_config_;
  // The relay both engines use and their access key there: the one StartRelay started, unless a
  // caller of OpenEngines names another.
  std::string relay_origin_;
  std::string access_key_ = "k1";
  // Set before SetUp: the relay serves https and wss with this certificate, which both clients
  // check against the authority in ca_file_.
  std::string tls_cert_, tls_key_, ca_file_;
  TempDir dir_;
  base::ManualClock clock_{kStart};
  base::Context ctx_ = base::Context::Background(clock_);
  std::unique_ptr<zuvi::relay::Service> server_;
  peer::testing::PeerEngine a_;
  peer::testing::PeerEngine b_;
  std::shared_ptr<Coordinator> a_coord_;
  std::shared_ptr<Coordinator> b_coord_;
};

}  // namespace zuvi::engine::relay::testing
