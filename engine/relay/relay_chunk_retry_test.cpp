// A multi-chunk send whose chunk upload fails while the others are still moving: the failed chunk
// goes again by itself, waiting as long as the relay asks, and the other uploads are neither cut
// nor sent again.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/relay/content_test_util.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/relay_send.h"
#include "engine/relay/relay_send_test_util.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::RecordingHost;
using testing::Refusal;
using testing::ViewOf;

// The chunk index of a storage upload URL (".../o/<row>/<index>?..."), or -1.
int64_t ChunkOf(const relayclient::HttpRequest& req) {
  if (req.method != "PUT") return -1;
  const size_t o = req.url.find("/o/");
  if (o == std::string::npos) return -1;
  const size_t slash = req.url.find('/', o + 3);
  const size_t q = req.url.find('?', slash);
  if (slash == std::string::npos || q == std::string::npos) return -1;
  return std::stoll(req.url.substr(slash + 1, q - slash - 1));
}

// A's storage uploads. Chunk 1's first upload breaks off once the others are under way, its second
// is refused as an old relay refuses a chunk whose earlier upload it still holds open (503
// chunk_upload_in_progress, Retry-After: 1), its third goes through. The other chunks' uploads are
// held until chunk 1 was refused twice, so that they are still moving while it fails.
class FailingChunk final : public relayclient::Transport {
 public:
  FailingChunk(std::shared_ptr<relayclient::Transport> next, base::Clock& clock)
      : next_(std::move(next)), clock_(clock) {}

  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    const int64_t index = ChunkOf(req);
    if (index < 0) return next_->RoundTrip(ctx, req);
    std::unique_lock lock(mu_);
    const int attempt = ++attempts_[index];
    if (index == 1) {
      if (attempt > 1) retried_at_ms_.push_back(clock_.Now());
      if (attempt == 1) {
        // Breaks off once two other uploads are under way.
        (void)ctx.Wait(lock, cv_, [&] { return held_ >= 2; });
        refused_at_ms_ = clock_.Now();
        waiting_ = true;
        cv_.notify_all();
        return base::Err(base::Error("connection reset by peer"));
      }
      if (attempt == 2) {
        refused_at_ms_ = clock_.Now();
        refused_ = true;
        waiting_ = true;
        cv_.notify_all();
        return Refusal(503, "chunk_upload_in_progress", {{"Retry-After", "1"}});
      }
      waiting_ = false;
    } else if (index == 0 || index == 2) {
      if (attempt == 1) {
        ++held_;
        cv_.notify_all();
        // An upload cut by the send (its context ended) is counted and goes no further.
        if (!ctx.Wait(lock, cv_, [&] { return refused_; })) {
          ++cut_;
          return base::Err(ctx.Err().error());
        }
      }
    }
    lock.unlock();
    return next_->RoundTrip(ctx, req);
  }

  // Chunk 1 failed and its next attempt has not come yet: the send waits on the engines' clock.
  bool waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  std::map<int64_t, int> attempts() {
    std::lock_guard lock(mu_);
    return attempts_;
  }
  int cut() {
    std::lock_guard lock(mu_);
    return cut_;
  }
  // The engines' clock at the 503 and at each attempt after the first.
  int64_t refused_at_ms() {
    std::lock_guard lock(mu_);
    return refused_at_ms_;
  }
  std::vector<int64_t> retried_at_ms() {
    std::lock_guard lock(mu_);
    return retried_at_ms_;
  }

 private:
  std::shared_ptr<relayclient::Transport> next_;
  base::Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, int> attempts_;     // guarded by mu_
  int held_ = 0;                        // guarded by mu_
  bool refused_ = false;                // guarded by mu_
  bool waiting_ = false;                // guarded by mu_
  int cut_ = 0;                         // guarded by mu_
  int64_t refused_at_ms_ = 0;           // guarded by mu_
  std::vector<int64_t> retried_at_ms_;  // guarded by mu_
};

class RelayChunkRetryTest : public testing::RelayPair {
 protected:
  void SetUp() override {
    client_config_ = [this](const std::string& side, relayclient::Config& c) {
      if (side != "a") return;
      auto script =
          std::make_shared<FailingChunk>(relayclient::NewCurlTransport({c.ca_file}), clock_);
      script_ = script.get();
      c.storage_transport = script;
    };
    RelayPair::SetUp();
  }

  FailingChunk* script_ = nullptr;
  RecordingHost host_;
};

TEST_F(RelayChunkRetryTest, AFailedChunkGoesAgainAloneWhileTheOthersMove) {
  ASSERT_NE(script_, nullptr);
  // Four chunks of 1 MiB or less.
  const sync::BackendView view = ViewOf({{"text/plain", 3'300'000}});
  RelayFallbacksOf fallbacks(a_coord_, std::string(sync::kBuiltinP2P), clock_);
  peer::RelayPlans plans = fallbacks.Plan({}, view);
  ASSERT_EQ(plans.plans.size(), 1u);
  std::atomic<bool> done{false};
  base::Result<peer::RelaySendOutcome> sent = base::Err(base::Error("not sent"));
  std::thread send([&] {
    sent = SendViaRelay(*a_coord_, std::string(sync::kBuiltinP2P), ctx_, host_, 0, plans.plans[0]);
    done = true;
  });
  // The waits before chunk 1 goes again run on the engines' clock.
  ASSERT_TRUE(Eventually(
      [&] {
        if (script_->waiting()) clock_.Advance(50);
        return done.load();
      },
      120'000));
  send.join();
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->state, "sent");
  EXPECT_EQ(sent->receipt_stage, "relay_stored");

  // Chunk 1 went three times; every other chunk once, its upload never cut.
  EXPECT_EQ(script_->attempts(), (std::map<int64_t, int>{{0, 1}, {1, 3}, {2, 1}, {3, 1}}));
  EXPECT_EQ(script_->cut(), 0);
  // The relay's Retry-After was waited out before the third attempt.
  const std::vector<int64_t> retried = script_->retried_at_ms();
  ASSERT_EQ(retried.size(), 2u);
  EXPECT_GE(retried[1] - script_->refused_at_ms(), 1'000);
  ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == 1; }));
}

}  // namespace
}  // namespace zuvi::engine::relay
