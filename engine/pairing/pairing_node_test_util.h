// Test helpers: a device that pairs (its authority, its pairing service over a fake engine host
// and an in-process peer plugin) and the in-process network the fake plugins dial through.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.h"
#include "engine/core/error.h"
#include "engine/pairing/pairing.h"
#include "engine/pairing/pairing_test_util.h"
#include "internal/rendezvous/http.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::testing {

// Addresses to the devices listening there.
class FakeNetwork {
 public:
  void Listen(const std::string& address, TestDevice* device) {
    std::lock_guard lock(mu_);
    at_[address] = device;
  }
  TestDevice* At(const std::string& address) {
    std::lock_guard lock(mu_);
    auto it = at_.find(address);
    return it == at_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, TestDevice*> at_;
};

// The pairing side of a peer-session plugin: its address is "addr-<name>"; Connect runs the whole
// authentication with the device listening at the address and, when both sides allow, reports
// both connected.
class FakePeerPlugin final : public plugin::rpc::PeerPairing {
 public:
  FakePeerPlugin(TestDevice& self, FakeNetwork& net) : self_(self), net_(net) {
    net_.Listen("addr-" + self_.name(), &self_);
  }
  base::Result<plugin::rpc::ConnectResult> Connect(const base::Context&,
                                                   const plugin::rpc::Connect& c) override {
    ++connects;
    TestDevice* peer = net_.At(c.address);
    if (peer == nullptr) return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeUnavailable));
    LinkResult r = Link(self_, *peer, c.attempt_id);
    if (!r.at_dialer) return base::Err(r.at_dialer.error());
    if (!r.at_listener) return base::Err(r.at_listener.error());
    if (r.at_dialer->decision == "allow" && r.at_listener->decision == "allow") {
      (void)self_.auth().PeerEvent(
          Ctx(), {r.dial_conn, *r.at_dialer->session_token, 1, "connected", true});
      (void)peer->auth().PeerEvent(
          Ctx(), {r.listen_conn, *r.at_listener->session_token, 1, "connected", true});
    }
    return plugin::rpc::ConnectResult{r.at_dialer->peer_id, r.at_listener->decision != "allow"};
  }
  base::Result<std::string> PairingAddress(const base::Context&, std::string_view) override {
    if (!address_ok) return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeUnavailable));
    return "addr-" + self_.name();
  }
  bool address_ok = true;
  int connects = 0;

 private:
  TestDevice& self_;
  FakeNetwork& net_;
};

// The engine around a pairing service: running, one backend, an operations table.
class FakePairingHost final : public PairingHost {
 public:
  struct Op {
    std::string request_id;
    identity::Digest hash{};
    std::string phase;
    std::optional<PairingOutcome> outcome;
    std::optional<Error> error;
  };

  base::Status CheckRunning() override { return running; }
  std::optional<base::Context> RunContext() override { return run_ctx; }
  bool BeginWork() override {
    std::lock_guard lock(mu_);
    if (closing) return false;
    ++work;
    return true;
  }
  void EndWork() override {
    std::lock_guard lock(mu_);
    --work;
    cv_.notify_all();
  }
  void PairingCodeChanged() override { ++code_changes; }
  std::string RendezvousURL() override {
    std::lock_guard lock(mu_);
    return url;
  }
  std::vector<PairingBackend> Backends() override { return backends; }
  void SyncPeerStates() override { ++pushes; }
  bool IntroductionsEnabled() override { return introductions; }
  void CandidatesChanged(std::string_view id) override {
    std::lock_guard lock(mu_);
    candidate_changes.emplace_back(id);
  }
  base::Result<StartedPairing> StartPairingOp(std::string_view request_id,
                                              const identity::Digest& hash,
                                              std::string_view phase) override {
    std::lock_guard lock(mu_);
    for (const auto& [id, op] : ops) {
      if (op.request_id != request_id) continue;
      if (op.hash != hash)
        return Fail(codes::kConflict, "this RequestID was used for a different request");
      return StartedPairing{id, true, std::nullopt};
    }
    if (!running) return base::Err(running.error());
    std::string id = "inst-" + std::to_string(ops.size() + 1);
    ops[id] = Op{std::string(request_id), hash, std::string(phase), std::nullopt, std::nullopt};
    ++work;
    return StartedPairing{id, false, run_ctx};
  }
  void SetPairingPhase(std::string_view id, std::string_view phase) override {
    std::lock_guard lock(mu_);
    ops[std::string(id)].phase = phase;
  }
  void FinishPairing(std::string_view id, const base::Result<PairingOutcome>& r) override {
    std::lock_guard lock(mu_);
    Op& op = ops[std::string(id)];
    if (r) {
      op.phase = "succeeded";
      op.outcome = *r;
    } else {
      op.phase = "failed";
      op.error = ErrorOf(r.error());
    }
    cv_.notify_all();
  }

  // The operation once it finished.
  Op Wait(const std::string& id) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ops[id].phase == "succeeded" || ops[id].phase == "failed"; });
    return ops[id];
  }
  // Waits until no background work runs.
  void Idle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return work == 0; });
  }

  base::Status running;
  std::optional<base::Context> run_ctx;
  std::string url;
  std::vector<PairingBackend> backends;
  bool closing = false;
  int work = 0;
  std::atomic<int> code_changes{0};
  std::atomic<int> pushes{0};
  std::map<std::string, Op> ops;
  bool introductions = true;
  std::vector<std::string> candidate_changes;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// A device that pairs: its authority answers pair proofs from its pairing service.
class PairingNode {
 public:
  PairingNode(base::ManualClock& clock, FakeNetwork& net, uint8_t seed, std::string name,
              const std::string& rv_url)
      : device_(clock, seed, std::move(name)), plugin_(device_, net) {
    host_.url = rv_url;
    host_.backends.push_back({"builtin.p2p", "builtin.p2p", &plugin_, &device_.auth(), nullptr});
    PairingConfig cfg;
    cfg.identity = device_.ident();
    cfg.clock = &clock;
    cfg.http = rendezvous::NewCurlHttpClient(kRendezvousRequestMs);
    cfg.hooks = &hooks_;
    pairing_ = std::make_unique<Pairing>(std::move(cfg), device_.db(), host_);
    device_.host().pair_used_by = [this](std::string_view backend, std::span<const uint8_t> proof,
                                         const identity::Digest& t) {
      return pairing_->PairUsedBy(backend, proof, t);
    };
  }
  ~PairingNode() { pairing_->Stop(); }

  TestDevice& device() { return device_; }
  Pairing& pairing() { return *pairing_; }
  FakePairingHost& host() { return host_; }
  FakePeerPlugin& plugin() { return plugin_; }
  // The lines the pairing service logged, without times. Read it once the work that logs ended.
  const std::string& log() const { return log_; }

 private:
  std::string log_;
  base::StderrLogger logger_{base::LogLevel::kDebug, nullptr, &log_};
  Hooks hooks_{&logger_, nullptr, {}, {}};
  TestDevice device_;
  FakePeerPlugin plugin_;
  FakePairingHost host_;
  std::unique_ptr<Pairing> pairing_;
};

}  // namespace zuvi::engine::testing
