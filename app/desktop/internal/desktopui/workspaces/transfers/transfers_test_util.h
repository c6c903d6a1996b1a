// A view with a live model on a manual clock over the scripted service, for the transfer views'
// tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"

namespace zuvi::desktopui::transfers::testing {

inline constexpr int64_t kNow = 1'700'000'000'000;

inline TargetStatus Target(std::string id, std::string state) {
  return {.backend_id = "p2p",
          .target_kind = "device",
          .target_id = std::move(id),
          .state = std::move(state)};
}
inline TargetStatus WithProgress(TargetStatus t, int64_t sent, int64_t total) {
  t.progress = TransferProgress{.bytes_sent = sent, .total_bytes = total};
  return t;
}
inline TargetStatus WithError(TargetStatus t, std::string code, std::string message = "") {
  t.error = api::EngineError{.code = std::move(code), .message = std::move(message)};
  return t;
}

class TransfersTest : public ::testing::Test {
 protected:
  TransfersTest() {
    v.live = std::make_unique<LiveState>();
    v.live->core = std::make_shared<LiveCore>(base::Context::Background(clock), fake);
  }
  ~TransfersTest() override {
    v.live->core->cancel();
    v.live->core->tasks.JoinAll();
  }
  void RunOwnSend(std::string request) {
    v.live->send.cancel = base::WithCancel(base::Context::Background()).second;
    v.live->send.request = std::move(request);
  }
  Operation SendOp(std::string id, std::vector<TargetStatus> targets, std::string phase) {
    return {.id = std::move(id),
            .kind = "send",
            .history_id = "h1",
            .created_at_ms = kNow,
            .updated_at_ms = kNow,
            .phase = std::move(phase),
            .targets = std::move(targets)};
  }

  base::ManualClock clock{kNow};
  std::shared_ptr<desktopui::testing::FakeClient> fake =
      std::make_shared<desktopui::testing::FakeClient>();
  ViewState v;
};

}  // namespace zuvi::desktopui::transfers::testing
