// A send whose uploads are still under way when the time the relay first gave for its transfer
// comes: the relay is asked again before then, and the uploads go on while it says the transfer
// lives; once its time has passed they end, and the send fails as expired.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "engine/core/error.h"
#include "engine/relay/content_test_util.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/relay_send.h"
#include "engine/relay/relay_send_test_util.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::RecordingHost;
using testing::ViewOf;

constexpr int64_t kStatedLifeMs = 90'000;

// A's control requests: the first create's answer says the transfer lives 90 s (the relay keeps it
// for its envelope's 10 minutes); a create asked again is answered as the relay answers it, or,
// with same, with the 90 s as well.
class ShortLife final : public relayclient::Transport {
 public:
  ShortLife(std::shared_ptr<relayclient::Transport> next, base::Clock& clock, bool same)
      : next_(std::move(next)), clock_(clock), same_(same) {}
  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    const bool create = req.method == "POST" && req.url.ends_with("/transfers");
    auto resp = next_->RoundTrip(ctx, req);
    if (!create || !resp) return resp;
    std::lock_guard lock(mu_);
    if (creates_++ == 0) stated_ms_ = clock_.Now() + kStatedLifeMs;
    if (creates_ == 1 || same_) {
      resp->body = std::regex_replace(resp->body, std::regex("\"expires_at_ms\":[0-9]+"),
                                      "\"expires_at_ms\":" + std::to_string(stated_ms_));
    }
    return resp;
  }
  int creates() {
    std::lock_guard lock(mu_);
    return creates_;
  }

 private:
  std::shared_ptr<relayclient::Transport> next_;
  base::Clock& clock_;
  const bool same_;
  std::mutex mu_;
  int creates_ = 0;        // guarded by mu_
  int64_t stated_ms_ = 0;  // guarded by mu_
};

// A's storage uploads, held until released or cut.
class HeldUploads final : public relayclient::Transport {
 public:
  explicit HeldUploads(std::shared_ptr<relayclient::Transport> next) : next_(std::move(next)) {}
  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    if (req.method == "PUT") {
      std::unique_lock lock(mu_);
      ++held_;
      if (!ctx.Wait(lock, cv_, [&] { return released_; })) {
        ++cut_;
        return base::Err(ctx.Err().error());
      }
    }
    return next_->RoundTrip(ctx, req);
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  int cut() {
    std::lock_guard lock(mu_);
    return cut_;
  }

 private:
  std::shared_ptr<relayclient::Transport> next_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;  // guarded by mu_
  int held_ = 0;           // guarded by mu_
  int cut_ = 0;            // guarded by mu_
};

class RelayTransferLifeTest : public testing::RelayPair,
                              public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    client_config_ = [this](const std::string& side, relayclient::Config& c) {
      if (side != "a") return;
      auto control = std::make_shared<ShortLife>(relayclient::NewCurlTransport({c.ca_file}), clock_,
                                                 GetParam());
      control_ = control.get();
      c.http = control;
      auto storage = std::make_shared<HeldUploads>(relayclient::NewCurlTransport({c.ca_file}));
      storage_ = storage.get();
      c.storage_transport = storage;
    };
    RelayPair::SetUp();
  }

  ShortLife* control_ = nullptr;
  HeldUploads* storage_ = nullptr;
};

TEST_P(RelayTransferLifeTest, UploadsGoOnWhileTheRelaySaysTheTransferLives) {
  const bool same = GetParam();
  ASSERT_TRUE(control_ != nullptr && storage_ != nullptr);
  const sync::BackendView view = ViewOf({{"text/plain", 2'500'000}});  // three chunks
  RelayFallbacksOf fallbacks(a_coord_, std::string(sync::kBuiltinP2P), clock_);
  peer::RelayPlans plans = fallbacks.Plan({}, view);
  ASSERT_EQ(plans.plans.size(), 1u);
  RecordingHost host;
  std::atomic<bool> done{false};
  base::Result<peer::RelaySendOutcome> sent = base::Err(base::Error("not sent"));
  std::thread send([&] {
    sent = SendViaRelay(*a_coord_, std::string(sync::kBuiltinP2P), ctx_, host, 0, plans.plans[0]);
    done = true;
  });
  ASSERT_TRUE(Eventually([&] { return storage_->held() == 3; }));
  // A minute before the time the create's answer gave, the relay is asked again. The clock stops
  // there while it is asked: the ask has a time limit of its own on the same clock.
  clock_.Advance(kStatedLifeMs - kLifeAskBeforeMs + 1'000);
  ASSERT_TRUE(Eventually([&] { return control_->creates() == 2; }));
  clock_.Advance(kLifeAskBeforeMs + 29'000);
  if (same) {
    // The relay gave the same time: the uploads end with the transfer's life. An end armed once
    // the clock had passed it is due at once: each look fires what is due, as a running clock
    // would.
    ASSERT_TRUE(Eventually([&] {
      clock_.Advance(0);
      return done.load();
    }));
    send.join();
    ASSERT_FALSE(sent.has_value());
    const Error* e = FindError(sent.error());
    ASSERT_NE(e, nullptr) << sent.error().message();
    EXPECT_EQ(e->code, codes::kExpired);
    EXPECT_EQ(storage_->cut(), 3);
    return;
  }
  storage_->Release();
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  send.join();
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->state, "sent");
  EXPECT_EQ(storage_->cut(), 0);
  ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Answers, RelayTransferLifeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TheSameTime" : "ALaterTime";
                         });

}  // namespace
}  // namespace zuvi::engine::relay
