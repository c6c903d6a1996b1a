// Test fixture of two profiles on one machine: a rendezvous stand-in on 127.0.0.1 (an ephemeral
// port) and two services, "alpha" and "beta", each with a profile, socket and peer-to-peer plugin
// of its own, that know only that stand-in. Pair() pairs them through the local API; tests that
// pair them another way (through the windows) call Start() alone.
//
// Isolation from the services of other tests on this machine: pairing codes and tickets are
// served by this fixture's stand-in only, and each side approves only the request of the other's
// device ID, so a stranger's request is never approved here.
//
//   twoservices::TwoProfiles two;
//   ASSERT_TRUE(two.Start());
//   two.Pair();
//   two.a().Copy("hello", "r-1");
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/service/cmd/vazez/two_services_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "internal/localapi/localapi.h"

namespace zuvi::twoservices {

// The peer record of the device peer_id as side lists it, or nullopt while it lists none.
inline std::optional<api::PeerStatus> PeerOf(Side& side, const std::string& peer_id) {
  auto status = side.client().Status(base::Context::Background());
  if (!status.ok()) return std::nullopt;
  auto it = std::find_if(status->peers.begin(), status->peers.end(),
                         [&](const api::PeerStatus& p) { return p.id == peer_id; });
  if (it == status->peers.end()) return std::nullopt;
  return *it;
}

// Whether the device peer_id is connected as side sees it.
inline bool Connected(Side& side, const std::string& peer_id) {
  std::optional<api::PeerStatus> peer = PeerOf(side, peer_id);
  return peer && peer->connected;
}

class TwoProfiles {
 public:
  // extra_config is appended to both profiles' config.toml; exe is the services' executable.
  explicit TwoProfiles(const std::string& extra_config = "", const std::string& exe = "vazez")
      : rv_(base::RealClock()),
        a_("alpha", rv_.url(), extra_config, exe),
        b_("beta", rv_.url(), extra_config, exe) {}

  // Starts both services and reads their device IDs; false when either did not come up.
  [[nodiscard]] bool Start() {
    if (!a_.Start() || !b_.Start()) return false;
    a_id_ = a_.DeviceID();
    b_id_ = b_.DeviceID();
    if (a_id_.empty() || b_id_.empty() || a_id_ == b_id_) return false;
    a_events_ = std::make_unique<HistoryEvents>(a_.client());
    b_events_ = std::make_unique<HistoryEvents>(b_.client());
    return true;
  }

  // Pairs through the local API by a code of alpha's (both approving) and waits until a text
  // copied on alpha reaches beta. Fails the test (fatally) when any step fails.
  void Pair() { PairAndConnect(a_, b_, a_id_, *b_events_); }

  // Both services list each other as trusted, with a path each.
  [[nodiscard]] bool Trusted() {
    auto a_sees = PeerOf(a_, b_id_);
    auto b_sees = PeerOf(b_, a_id_);
    return a_sees && b_sees && !a_sees->bindings.empty() && !b_sees->bindings.empty();
  }

  // The rendezvous stand-in both profiles know, for a further profile of the test.
  std::string rendezvous_url() const { return rv_.url(); }
  Side& a() { return a_; }
  Side& b() { return b_; }
  const std::string& a_id() const { return a_id_; }
  const std::string& b_id() const { return b_id_; }
  // Each side's history events, followed from Start() on.
  HistoryEvents& a_events() { return *a_events_; }
  HistoryEvents& b_events() { return *b_events_; }

 private:
  engine::testing::FakeRendezvous rv_;
  Side a_;
  Side b_;
  std::string a_id_, b_id_;
  std::unique_ptr<HistoryEvents> a_events_, b_events_;
};

}  // namespace zuvi::twoservices
