// The engine's public calls into sync: explicit submissions and the host's own transfers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "engine/core/error.h"
#include "engine/sync/sync_test_util.h"

namespace zuvi::engine::sync {
namespace {

using testing::FakeBackend;
using testing::SyncEngine;
using testing::TempDir;

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eng_.Open(ctx_, clock_, dir_.Sub("profile")));
    baseline_ = eng_.core().content->Reserved();
  }
  void TearDown() override { eng_.Close(ctx_); }

  SubmitRequest Explicit(std::string request_id, std::string_view text) {
    SubmitRequest req;
    req.request_id = std::move(request_id);
    req.origin = std::string(origins::kExplicit);
    req.lease_id = engine::testing::ImportTextLease(*eng_.engine, ctx_, text);
    return req;
  }
  std::vector<ReceivedContent> Held() {
    auto list = eng_.engine->ListReceived(ctx_);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<ReceivedContent>{};
  }
  void ExpectNothingReserved() {
    EXPECT_EQ(eng_.core().content->Reserved(), baseline_);
    std::lock_guard lock(eng_.core().mu());
    EXPECT_EQ(eng_.held->ReservedLocked(), 0);
  }

  TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  SyncEngine eng_;
  int64_t baseline_ = 0;
};

TEST_F(FacadeTest, SubmitContentRefusals) {
  struct Case {
    std::string origin;
    std::string request_id;
    std::string want;
  } cases[] = {
      {"clipboard", "r1",
       "invalid_argument: only explicit submissions are accepted; the clipboard path goes "
       "through ObserveClipboard"},
      {"", "r1",
       "invalid_argument: only explicit submissions are accepted; the clipboard path goes "
       "through ObserveClipboard"},
      {"explicit", "", "invalid_argument: invalid submission RequestID"},
      {"explicit", "obs:1", "invalid_argument: invalid submission RequestID"},
      {"explicit", "recv:1", "invalid_argument: invalid submission RequestID"},
      {"explicit", "r1", "resource_expired: the lease is no longer valid"},
  };
  for (const Case& c : cases) {
    SubmitRequest req;
    req.origin = c.origin;
    req.request_id = c.request_id;
    req.lease_id = "no-such-lease";
    auto op = eng_.engine->SubmitContent(ctx_, req);
    ASSERT_FALSE(op) << c.origin << " " << c.request_id;
    EXPECT_EQ(ErrorOf(op.error()).Text(), c.want) << c.origin << " " << c.request_id;
  }
}

TEST_F(FacadeTest, SubmitContentGivesTheSendOperation) {
  // Without a backend nothing is sent: the legacy error says so.
  auto none = eng_.engine->SubmitContent(ctx_, Explicit("r0", "nowhere"));
  ASSERT_FALSE(none);
  EXPECT_EQ(ErrorOf(none.error()).code, codes::kSyncDisabled);

  auto b1 = std::make_shared<FakeBackend>("b1");
  ASSERT_TRUE(eng_.service->AddBackend(b1));
  const SubmitRequest req = Explicit("r1", "to the backend");
  auto op = eng_.engine->SubmitContent(ctx_, req);
  ASSERT_TRUE(op) << op.error().message();
  ASSERT_FALSE(op->empty());
  auto got = eng_.engine->GetOperation(ctx_, *op);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->kind, "send");
  ASSERT_EQ(got->targets.size(), 1u);
  EXPECT_EQ(got->targets[0].backend_id, "b1");
  // The same request again is the same submission.
  auto again = eng_.engine->SubmitContent(ctx_, req);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *op);
  EXPECT_EQ(b1->views.size(), 1u);
}

TEST_F(FacadeTest, AdmitTransferCompleteAndAbort) {
  TransferOffer offer{"t1", "v1", {{false, "text/plain", "", 2}, {true, "", "a.txt", 3}}};
  auto inbox = eng_.engine->AdmitTransfer(ctx_, offer);
  ASSERT_TRUE(inbox) << inbox.error().message();
  const std::string file = inbox->dir + "/a.txt";
  ASSERT_TRUE(base::AtomicReplace(file, std::string_view("abc")));
  inbox->Complete(TransferContent{{{"text/plain", {'h', 'i'}}}, {{"a.txt", file, 3}}});
  ASSERT_EQ(Held().size(), 1u);
  EXPECT_EQ(Held()[0].content.parts.size(), 2u);

  // The same transfer again is refused; another one given up leaves nothing behind.
  auto dup = eng_.engine->AdmitTransfer(ctx_, offer);
  ASSERT_FALSE(dup);
  EXPECT_EQ(ErrorOf(dup.error()).Text(),
            "permission_denied: the engine did not accept this transfer");
  offer.transfer_id = "t2";
  auto given_up = eng_.engine->AdmitTransfer(ctx_, offer);
  ASSERT_TRUE(given_up) << given_up.error().message();
  given_up->Abort();
  EXPECT_FALSE(std::filesystem::exists(given_up->dir));
  given_up->Complete({});  // after the end: nothing
  EXPECT_EQ(Held().size(), 1u);

  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) { s.sync.enabled = false; }));
  offer.transfer_id = "t3";
  auto off = eng_.engine->AdmitTransfer(ctx_, offer);
  ASSERT_FALSE(off);
  EXPECT_EQ(ErrorOf(off.error()).code, codes::kPermissionDenied);
  std::vector<ReceivedContent> held = Held();
  ASSERT_EQ(held.size(), 1u);
  ASSERT_TRUE(eng_.engine->DismissReceived(ctx_, held[0].receipt_id));
  ExpectNothingReserved();
}

TEST_F(FacadeTest, ClosedEngineRefusesEveryCall) {
  ASSERT_TRUE(eng_.engine->Close(ctx_));
  EXPECT_EQ(ErrorOf(eng_.engine->SubmitContent(ctx_, SubmitRequest{}).error()).code,
            codes::kClosed);
  EXPECT_EQ(ErrorOf(eng_.engine->AdmitTransfer(ctx_, TransferOffer{}).error()).code,
            codes::kClosed);
  EXPECT_EQ(ErrorOf(eng_.engine->WantsClipboardFileImage(ctx_).error()).code, codes::kClosed);
}

}  // namespace
}  // namespace zuvi::engine::sync
