// A send's create that goes again: after an answer that never came, the item the relay stored
// counts as created without its bytes going again, a conflict met while the first attempt was
// being stored is asked once more, and another's transfer under the same ID stays a conflict; a
// relay that asks to be left alone (Retry-After) is not asked again sooner.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/error.h"
#include "engine/relay/content_test_util.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/outage_wait.h"
#include "engine/relay/relay_create.h"
#include "engine/relay/relay_send.h"
#include "engine/relay/relay_send_test_util.h"
#include "internal/relayclient/error.h"
#include "internal/relaycrypto/frames.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::RecordingHost;
using testing::Refusal;
using testing::ViewOf;

// How the relay meets the first create of a send, and what the next one then finds.
enum class FirstCreate {
  kAnswerLost,          // the relay stores it; its answer never comes back
  kAnswerLostThenRace,  // ... and the next finds the first still being stored (409)
  kTakenByAnother,      // it never arrives; another envelope takes its transfer ID meanwhile
  kBusy,                // the relay refuses it: 503, Retry-After: 3
  kStaleCap,            // the relay refuses it as too large: 413, under a cap since raised
};

bool IsCreate(const relayclient::HttpRequest& r) {
  return r.method == "POST" && r.url.ends_with("/transfers");
}

// Passes A's requests on; meets the creates as the case says and records each.
class CreateScript final : public relayclient::Transport {
 public:
  struct Seen {
    int64_t at_ms = 0;  // on the engines' clock
    size_t body_bytes = 0;
    std::string type;
  };

  CreateScript(std::shared_ptr<relayclient::Transport> next, base::Clock& clock)
      : next_(std::move(next)), clock_(clock) {}

  void Arm(FirstCreate how) {
    std::lock_guard lock(mu_);
    armed_ = true;
    how_ = how;
    seen_.clear();
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    size_t n = 0;
    FirstCreate how;
    {
      std::lock_guard lock(mu_);
      if (!armed_ || !IsCreate(req)) return next_->RoundTrip(ctx, req);
      const std::string_view body = req.Body().value_or("");
      seen_.push_back({clock_.Now(), body.size(),
                       relayclient::HeaderValue(req.headers, "Content-Type").value_or("")});
      n = seen_.size();
      how = how_;
    }
    if (n == 1) {
      switch (how) {
        case FirstCreate::kAnswerLost:
        case FirstCreate::kAnswerLostThenRace:
          (void)next_->RoundTrip(ctx, req);
          return base::Err(base::Error("connection reset before the answer"));
        case FirstCreate::kTakenByAnother:
          if (auto st = PostAnother(ctx, req); !st) return base::Err(st.error());
          return base::Err(base::Error("connection reset before the request went out"));
        case FirstCreate::kBusy:
          return Refusal(503, "store_unavailable", {{"Retry-After", "3"}});
        case FirstCreate::kStaleCap:
          return Refusal(413, "transfer_too_large");
      }
    }
    if (n == 2 && how == FirstCreate::kAnswerLostThenRace) return Refusal(409, "transfer_exists");
    return next_->RoundTrip(ctx, req);
  }

 private:
  // Another envelope of the request's transfer ID, created by the same sender before it.
  base::Status PostAnother(const base::Context& ctx, const relayclient::HttpRequest& req) {
    const std::string_view body = req.Body().value_or("");
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data()),
                                         body.size());
    ZUVI_ASSIGN_OR_RETURN(relaycrypto::SingleFrame frame, relaycrypto::DecodeSingleFrame(bytes));
    relaycrypto::Envelope other = frame.envelope;
    other.sig = relaycrypto::EncodeRelayBase64(std::vector<uint8_t>(64, 9));
    relayclient::HttpRequest post = req;
    post.body = relaycrypto::EncodeEnvelope(other);
    post.body_view.reset();
    relayclient::SetHeader(post.headers, "Content-Type", "application/json");
    ZUVI_ASSIGN_OR_RETURN(relayclient::HttpResponse resp, next_->RoundTrip(ctx, post));
    if (resp.status != 201) return base::Err(base::Error("not taken: " + resp.body));
    return {};
  }

  std::shared_ptr<relayclient::Transport> next_;
  base::Clock& clock_;
  std::mutex mu_;
  bool armed_ = false;      // guarded by mu_
  FirstCreate how_{};       // guarded by mu_
  std::vector<Seen> seen_;  // guarded by mu_
};

class RelayCreateAgainTest : public testing::RelayPair {
 protected:
  void SetUp() override {
    client_config_ = [this](const std::string& side, relayclient::Config& c) {
      if (side != "a") return;
      auto script =
          std::make_shared<CreateScript>(relayclient::NewCurlTransport({c.ca_file}), clock_);
      script_ = script.get();
      c.http = script;
    };
    RelayPair::SetUp();
    // A's client has learnt from the relay's answers that it takes one chunk with its create.
    ASSERT_TRUE(Eventually([&] {
      auto running = a_coord_->SnapshotClient();
      return running && running->client->DirectMaxBytes().first > 0;
    }));
  }

  peer::RelayPlan PlanFor(const sync::BackendView& view) {
    RelayFallbacksOf fallbacks(a_coord_, std::string(sync::kBuiltinP2P), clock_);
    peer::RelayPlans plans = fallbacks.Plan({}, view);
    EXPECT_EQ(plans.plans.size(), 1u);
    return plans.plans.empty() ? peer::RelayPlan{} : plans.plans[0];
  }
  // A one-chunk text sent directly (with its bytes) once A's client knows the relay takes that.
  base::Result<peer::RelaySendOutcome> SendText(const std::string& text) {
    const sync::BackendView view = ViewOf({{"text/plain", 0, false, text}});
    return SendViaRelay(*a_coord_, std::string(sync::kBuiltinP2P), ctx_, host_, 0, PlanFor(view));
  }

  CreateScript* script_ = nullptr;
  RecordingHost host_;
};

TEST_F(RelayCreateAgainTest, ACreateWhoseAnswerWasLostIsFoundAtTheRelayNotSentAgain) {
  struct Case {
    const char* name;
    FirstCreate first;
    std::string code;  // empty: sent
  } cases[] = {
      {"the answer was lost", FirstCreate::kAnswerLost, ""},
      {"the first was still being stored", FirstCreate::kAnswerLostThenRace, ""},
      {"another envelope holds the transfer ID", FirstCreate::kTakenByAnother, "conflict"},
  };
  const std::string text(300'000, 'd');
  size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(script_, nullptr);
    script_->Arm(c.first);
    std::atomic<bool> done{false};
    base::Result<peer::RelaySendOutcome> sent = base::Err(base::Error("not sent"));
    std::thread send([&] {
      sent = SendText(text + c.name);
      done = true;
    });
    // The waits between the attempts run on the engines' clock.
    ASSERT_TRUE(Eventually([&] {
      clock_.Advance(50);
      return done.load();
    }));
    send.join();
    const std::vector<CreateScript::Seen> seen = script_->seen();
    ASSERT_GE(seen.size(), 2u);
    ASSERT_EQ(seen[0].type, "application/vnd.zuvi.relay-direct-v1") << "went with its bytes";
    // Every attempt after the first sent the envelope alone.
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].type, "application/json") << i;
      EXPECT_LT(seen[i].body_bytes, 4096u) << i;
    }
    if (c.code.empty()) {
      ASSERT_TRUE(sent.has_value()) << sent.error().message();
      EXPECT_EQ(sent->state, "sent");
      EXPECT_EQ(sent->receipt_stage, "relay_stored");
      ++delivered;
    } else {
      ASSERT_FALSE(sent.has_value());
      const relayclient::Error* re = relayclient::AsRelayError(sent.error());
      ASSERT_NE(re, nullptr) << sent.error().message();
      EXPECT_EQ(re->code, c.code);
      EXPECT_EQ(seen.size(), 3u) << "the conflict is asked about once more";
    }
    ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == delivered; }));
  }
}

// A relay that answered 503 with Retry-After: 3 is asked again only once 3 s have passed, not
// after the send's own first wait of 100 ms; one that refused the transfer as larger than the
// receiver's cap, though the receiver's profile takes it, held a cap since raised: it is asked
// again after a while instead of the item failing for good.
TEST_F(RelayCreateAgainTest, ARelayThatAsksForTimeIsGivenIt) {
  const struct {
    const char* name;
    FirstCreate first;
    int64_t waited_ms;
  } cases[] = {
      {"busy for 3 s", FirstCreate::kBusy, 3'000},
      {"a cap since raised", FirstCreate::kStaleCap, kStaleCapFirstWaitMs},
  };
  size_t delivered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(script_, nullptr);
    script_->Arm(c.first);
    std::atomic<bool> done{false};
    base::Result<peer::RelaySendOutcome> sent = base::Err(base::Error("not sent"));
    std::thread send([&] {
      sent = SendText(std::string("after a refusal: ") + c.name);
      done = true;
    });
    ASSERT_TRUE(Eventually([&] {
      clock_.Advance(50);
      return done.load();
    }));
    send.join();
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    const std::vector<CreateScript::Seen> seen = script_->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[1].at_ms - seen[0].at_ms, c.waited_ms);
    ++delivered;
    ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == delivered; }));
  }
}

// The wait itself, on a clock the test moves: the relay's Retry-After when it asks for more than
// the send's own delay, at most the cap, never past the transfer's life; only a relay that was
// unavailable, or busy and said for how long, is waited out.
TEST(RelayOutageWaitTest, WaitsWhatTheRelayAskedForWithinTheTransfersLife) {
  constexpr int64_t kStart = 1'700'000'000'000;
  const auto answered = [](int status, std::string_view retry_after) {
    relayclient::HttpResponse r;
    r.status = status;
    r.headers = {{"Retry-After", std::string(retry_after)}};
    return relayclient::MapAnswer(r, kStart);
  };
  struct Case {
    const char* name;
    base::Error failure;
    int64_t life_ms;
    int64_t want_ms;  // -1: not waited out
  } cases[] = {
      {"unavailable", relayclient::MakeError(503, "unavailable"), 600'000, kOutageBackoffMs},
      {"unavailable for 3 s", answered(503, "3"), 600'000, 3'000},
      {"busy for 2 s", answered(429, "2"), 600'000, 2'000},
      {"asked for a day", answered(503, "86400"), 3'600'000, relayclient::kMaxRetryAfterMs},
      {"asked past the transfer's life", answered(503, "30"), 20'000, -1},
      {"busy without saying for how long", relayclient::MakeError(429, "resource_exhausted"),
       600'000, -1},
      {"a conflict", relayclient::MakeError(409, "conflict"), 600'000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ManualClock clock(kStart);
    const base::Context ctx = base::Context::Background(clock);
    RelayOutageWait wait(ctx, kStart + c.life_ms);
    if (c.want_ms < 0) {
      EXPECT_FALSE(wait.Wait(c.failure));
      continue;
    }
    std::atomic<bool> waited{false};
    std::thread t([&] { waited = wait.Wait(c.failure); });
    ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
    clock.Advance(c.want_ms - 1);
    EXPECT_EQ(clock.PendingTimers(), 1u) << "woke early";
    clock.Advance(1);
    t.join();
    EXPECT_TRUE(waited.load());
  }
}

}  // namespace
}  // namespace zuvi::engine::relay
