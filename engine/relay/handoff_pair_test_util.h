// Test support for sends that use the peer's live session beside the relay: the relay pair of
// relay_send_test_util.h whose peer-session plugins are linked loopback bridges, A's chunk
// uploads going through a storage gate, a host that records the reports, a driver that moves the
// shared clock on until a send ends, and what the relay still holds for B.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "base/context.h"
#include "engine/relay/handoff_bridge_test_util.h"
#include "engine/relay/relay_send_test_util.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/envelope.h"

namespace zuvi::engine::relay::testing {

class HandoffPair : public RelayPair {
 protected:
  HandoffPair() {
    a_.configure = [this](peer::PeerBackendConfig& cfg) {
      a_bridge_ = std::make_shared<LoopbackBridge>(a_.self());
      cfg.plugin = a_bridge_;
    };
    b_.configure = [this](peer::PeerBackendConfig& cfg) {
      b_bridge_ = std::make_shared<LoopbackBridge>(b_.self());
      cfg.plugin = b_bridge_;
    };
    client_config_ = [this](const std::string& side, relayclient::Config& c) {
      if (side == "a") c.storage = storage_;
    };
  }

  void SetUp() override {
    RelayPair::SetUp();
    ASSERT_NE(a_bridge_, nullptr);
    ASSERT_NE(b_bridge_, nullptr);
    a_bridge_->Link(b_bridge_.get());
    b_bridge_->Link(a_bridge_.get());
  }

  // Moves the shared clock on in steps until the send ends; a send still running after a minute
  // is cancelled and fails the test.
  template <typename T>
  T Drive(std::future<T>& result, const base::CancelFunc& cancel, int64_t step_ms) {
    return Drive(result, cancel, [step_ms] { return step_ms; });
  }
  // The same with each step's length asked of step before it is taken (0 leaves the clock alone).
  template <typename T>
  T Drive(std::future<T>& result, const base::CancelFunc& cancel,
          const std::function<int64_t()>& step) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      if (result.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) {
        return result.get();
      }
      clock_.Advance(step());
    }
    ADD_FAILURE() << "the send did not end";
    cancel();
    // What the cancelled send still waits for (a held clean-up among them) ends with the time
    // limits of the shared clock, which now runs on; a send that still does not end would hang
    // the test executable until the suite's own limit.
    const auto stop_waiting = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > stop_waiting) {
        ADD_FAILURE() << "the cancelled send did not end";
        std::abort();
      }
      clock_.Advance(1'000);
    }
    return result.get();
  }

  // Whether the relay still holds the transfer for B.
  bool AtRelay(const std::string& transfer_id) {
    auto snap = b_coord_->SnapshotClient();
    if (!snap) return false;
    auto signer = relaycrypto::IdentitySigner(b_.core().ident);
    auto list = snap->client->ListTransfers(ctx_, signer.get(), snap->mailbox_id);
    if (!list) {
      ADD_FAILURE() << list.error().message();
      return false;
    }
    for (const auto& t : *list) {
      if (t.transfer_id == transfer_id) return true;
    }
    return false;
  }

  // The bitmap of every chunk of the offered transfer.
  static std::string EveryChunk(const LoopbackBridge::Offer& o) {
    auto env = relaycrypto::DecodeEnvelope(std::string_view(
        reinterpret_cast<const char*>(o.envelope_json.data()), o.envelope_json.size()));
    EXPECT_TRUE(env);
    const int64_t n = env ? env->total_chunks : 0;
    relaycrypto::Bitmap all = relaycrypto::NewBitmap(n);
    for (int64_t i = 0; i < n; ++i) relaycrypto::SetBit(all, i);
    return relaycrypto::EncodeBitmap(all);
  }

  std::shared_ptr<StorageGate> storage_ = std::make_shared<StorageGate>();
  std::shared_ptr<LoopbackBridge> a_bridge_;
  std::shared_ptr<LoopbackBridge> b_bridge_;
  RecordingHost host_;
};

}  // namespace zuvi::engine::relay::testing
