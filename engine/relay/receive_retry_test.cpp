// The receiving side's second attempts: a transfer whose assemblies keep failing is admitted
// again after a growing delay that starts over once an attempt gets further, and a relay copy
// whose acknowledgement the relay refused is acknowledged again until it lands, so that its bytes
// stop holding the mailbox's quota, across a restart of the engine too.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/relay/relay_test_util.h"
#include "internal/relayclient/error.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::Upload;

// The relay's answer when its store did not answer in time.
relayclient::HttpResponse Busy(std::string_view retry_after) {
  relayclient::Headers headers;
  if (!retry_after.empty()) headers.emplace_back("Retry-After", std::string(retry_after));
  return testing::Refusal(503, "store_unavailable", std::move(headers));
}

// The engine's control requests through curl; a rule may answer one in the relay's place (the
// answer of a relay whose store did not answer in time) instead of passing it on.
class Refusing final : public relayclient::Transport {
 public:
  using Rule =
      std::function<std::optional<relayclient::HttpResponse>(const relayclient::HttpRequest&)>;

  void SetRule(Rule rule) {
    std::lock_guard lock(mu_);
    rule_ = std::move(rule);
  }
  // Requests whose URL ends with suffix seen so far.
  int Count(std::string_view suffix) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const std::string& u : urls_) n += u.ends_with(suffix) ? 1 : 0;
    return n;
  }

  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    std::optional<relayclient::HttpResponse> answer;
    {
      std::lock_guard lock(mu_);
      urls_.push_back(req.method + " " + req.url);
      if (rule_) answer = rule_(req);
    }
    if (answer) return *answer;
    return inner_->RoundTrip(ctx, req);
  }

 private:
  std::shared_ptr<relayclient::Transport> inner_ = relayclient::NewCurlTransport();
  std::mutex mu_;
  Rule rule_;                      // guarded by mu_
  std::vector<std::string> urls_;  // guarded by mu_
};

class RelayReceiveRetryTest : public testing::RelayReceiveFixture {
 protected:
  RelayReceiveRetryTest() { control_transport_ = control_; }

  // What a listing that finds s whole gets from admission: "" when an assembly runs for it.
  std::string Admit(const testing::Sealed& s) {
    const std::unique_ptr<Mailbox> mb = EnginesMailbox();
    if (!mb) return "no mailbox";
    relaycrypto::Bitmap all = relaycrypto::NewBitmap(s.envelope.total_chunks);
    for (int64_t i = 0; i < s.envelope.total_chunks; ++i) relaycrypto::SetBit(all, i);
    AdmissionAnswer a = coordinator_->AdmitOrGetAssembly(
        ctx_, *mb, /*from_peer=*/false, AdmissionRequest{s.envelope, all, {}, "catchup"});
    return a.assembly ? "" : a.reason;
  }

  // Waits until n receives have failed and no assembly of s runs.
  [[nodiscard]] bool Failed(const testing::Sealed& s, size_t n) {
    return Eventually([&] {
      return ReceiveStates() == std::vector<std::string>(n, "failed") &&
             !coordinator_->Assembling(sender_id_, s.transfer_id);
    });
  }

  const std::shared_ptr<Refusing> control_ = std::make_shared<Refusing>();
};

// Each attempt that gets no further than the one before waits twice as long to be admitted again
// (500 ms, 1 s, ...); one that got further starts at 500 ms again; a relay that said how long it
// wants to be left alone is given that.
TEST_F(RelayReceiveRetryTest, AssembliesThatKeepFailingAreTriedAgainLessAndLessOften) {
  const testing::Sealed s = SealText(std::string(600'000, 'r'), 262'144);
  ASSERT_EQ(s.envelope.total_chunks, 3);
  const std::string chunk0 = "/transfers/" + s.transfer_id + "/chunks/0";
  const std::string chunk1 = "/transfers/" + s.transfer_id + "/chunks/1";
  // Chunk 0 is refused twice, then chunk 1 every time, the last time with a Retry-After.
  int refused0 = 0;
  int refused1 = 0;
  control_->SetRule(
      [&](const relayclient::HttpRequest& r) -> std::optional<relayclient::HttpResponse> {
        if (r.method != "GET") return std::nullopt;
        if (r.url.ends_with(chunk0) && refused0 < 2) {
          ++refused0;
          return Busy("");
        }
        if (r.url.ends_with(chunk1)) return Busy(++refused1 == 3 ? "5" : "");
        return std::nullopt;
      });
  ASSERT_TRUE(Post(s, Upload::kPresigned));
  // Each step: the wait the failed attempt left, then the attempt it admits fails too.
  const int64_t waits[] = {500, 1'000, 500, 1'000, 5'000};
  for (size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Failed(s, i + 1));
    EXPECT_EQ(Admit(s), "duplicate");
    clock_.Advance(waits[i] - 1);
    EXPECT_EQ(Admit(s), "duplicate");
    clock_.Advance(1);
    // The mailbox's own listing may admit it first; then this joins the running assembly, or,
    // when that attempt has failed already, meets the wait it left.
    const std::string admitted = Admit(s);
    const bool listing_tried = admitted == "duplicate" && ReceiveStates().size() > i + 1;
    EXPECT_TRUE(admitted.empty() || admitted == "resource_exhausted" || listing_tried) << admitted;
  }
  ASSERT_TRUE(Failed(s, std::size(waits) + 1));
  EXPECT_EQ(HistoryFrom(sender_id_), 0u);
}

// An assembly that waits for the sender's upload checks what the relay holds 400 ms, 800 ms,
// 1.6 s, ... apart while the checks find nothing new, not every 400 ms until the transfer expires;
// once a chunk came it checks after 400 ms again.
TEST_F(RelayReceiveRetryTest, AnAssemblyWaitingForAnUploadChecksTheRelayLessAndLessOften) {
  const testing::Sealed s = SealText(std::string(600'000, 'w'), 262'144);
  const auto created = Create(s, Upload::kPresigned);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(Eventually([&] { return !ReceiveOp("receiving").empty(); }));
  const auto listings = [&] { return control_->Count("/transfers"); };
  // 20 s of the engine's clock, moved on a little at a time: the checks fall at 0.4, 1.2, 2.8, 6.0
  // and 12.4 s (a listing of the mailbox's own may come besides).
  const int before = listings();
  int64_t moved = 0;
  ASSERT_TRUE(Eventually([&] {
    clock_.Advance(20);
    return (moved += 20) >= 20'000;
  }));
  EXPECT_LE(listings() - before, 7);
  EXPECT_GE(listings() - before, 1);
  // A chunk comes: the next check follows within the first delay again, give or take the time the
  // assembly thread takes to get to it.
  ASSERT_TRUE(UploadChunk(s, *created, 0));
  ASSERT_TRUE(Eventually([&] {
    auto ops = a_.engine->ListOperations(ctx_);
    return ops && !ops->empty() && ops->back().receive &&
           ops->back().receive->progress.bytes_received > 0;
  }));
  const int after_chunk = listings();
  int64_t waited = 0;
  ASSERT_TRUE(Eventually([&] {
    clock_.Advance(20);
    return listings() != after_chunk || (waited += 20) >= 12'800;
  }));
  EXPECT_LT(waited, 3'000);
}

// The acknowledgement of a committed transfer that the relay refuses (its store did not answer:
// 503, Retry-After: 1) goes again once the relay's second has passed, and lands: the transfer
// leaves the mailbox, and the quota its bytes held takes the next transfer.
class RelayAckRetryTest : public RelayReceiveRetryTest {
 protected:
  RelayAckRetryTest() {
    // Room for one transfer of the size below and not two.
    adjust_server_ = [](zuvi::relay::Options& o) { o.key_quota_bytes = 1'600'000; };
  }
  void RefuseAcks(int times) {
    auto left = std::make_shared<int>(times);
    control_->SetRule(
        [left](const relayclient::HttpRequest& r) -> std::optional<relayclient::HttpResponse> {
          if (r.method != "POST" || !r.url.ends_with("/ack") || *left == 0) return std::nullopt;
          --*left;
          return Busy("1");
        });
  }
};

TEST_F(RelayAckRetryTest, ARefusedAcknowledgementGoesAgainUntilItLands) {
  RefuseAcks(1);
  ASSERT_TRUE(Post(SealText(std::string(1'000'000, 'a')), Upload::kDirect));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 1; }));
  ASSERT_TRUE(Eventually([&] { return control_->Count("/ack") == 1; }));
  // Held at the relay meanwhile, with the quota its bytes take.
  EXPECT_EQ(Waiting(), 1u);
  const testing::Sealed next = SealText(std::string(1'000'000, 'b'));
  auto refused = Create(next, Upload::kDirect);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(relayclient::AsRelayError(refused.error())->status, 429);
  // Not again before the relay's second has passed.
  clock_.Advance(999);
  EXPECT_EQ(control_->Count("/ack"), 1);
  clock_.Advance(1);
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  EXPECT_EQ(control_->Count("/ack"), 2);
  ASSERT_TRUE(Post(next, Upload::kDirect));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 2; }));
}

// An acknowledgement still refused when the engine stops is made once it runs again: the item's
// commit is in the store, and the first listing that finds the transfer at the relay acknowledges
// it.
TEST_F(RelayAckRetryTest, AnAcknowledgementCutShortByARestartIsMadeAfterIt) {
  RefuseAcks(1'000);
  ASSERT_TRUE(Post(SealText("acknowledged after a restart"), Upload::kDirect));
  ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == 1; }));
  ASSERT_TRUE(Eventually([&] { return control_->Count("/ack") >= 1; }));
  a_.Close(ctx_);
  RefuseAcks(0);
  ASSERT_TRUE(a_.Open(ctx_, clock_, (dir_.path() / "a").string()));
  ASSERT_TRUE(EnableRelay(true));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  EXPECT_EQ(HistoryFrom(sender_id_), 1u);
}

}  // namespace
}  // namespace zuvi::engine::relay
