#include "engine/submit/submissions.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/content/content_hash.h"
#include "engine/submission_test_util.h"
#include "engine/submit/operations.h"

namespace zuvi::engine {
namespace {

using testing::SubmissionTest;

SubmitRequest Leased(std::string lease, std::string origin = "explicit") {
  SubmitRequest r;
  r.request_id = "r1";
  r.lease_id = std::move(lease);
  r.origin = std::move(origin);
  return r;
}

TEST(SubmissionHashTest, EveryPartOfTheRequestCounts) {
  using Lists = std::optional<std::vector<std::string>>;
  const SubmitRequest base = Leased("l1");
  struct Case {
    const char* name;
    std::function<void(SubmitRequest&)> change;
  };
  const Case cases[] = {
      {"lease", [](SubmitRequest& r) { r.lease_id = "l2"; }},
      {"origin", [](SubmitRequest& r) { r.origin = "clipboard"; }},
      {"local", [](SubmitRequest& r) { r.local_only = true; }},
      {"cue", [](SubmitRequest& r) { r.suppress_cue = true; }},
      {"empty device list", [](SubmitRequest& r) { r.device_ids = Lists(std::in_place); }},
      {"device list", [](SubmitRequest& r) { r.device_ids = Lists({"d1"}); }},
      {"backend list", [](SubmitRequest& r) { r.backend_ids = Lists({"d1"}); }},
      {"history send", [](SubmitRequest& r) { r.history = "h1"; }},
      {"action",
       [](SubmitRequest& r) {
         r.action = std::make_shared<ActionRun>(ActionRun{"p", "a", false, "h1"});
       }},
  };
  for (const Case& c : cases) {
    SubmitRequest changed = base;
    c.change(changed);
    EXPECT_NE(SubmissionHash(base), SubmissionHash(changed)) << c.name;
  }
  // The history form hashes exactly its documented bytes.
  SubmitRequest send;
  send.history = "h1";
  send.device_ids = Lists({"d1", "d2"});
  ContentSha256 h;
  const std::string bytes("history\0h1\0devices\0d1\0d2", 24);
  h.Update(bytes);
  EXPECT_EQ(SubmissionHash(send), h.Final());
  // An action is known by its key and source item only.
  SubmitRequest act = Leased("ignored");
  act.action = std::make_shared<ActionRun>(ActionRun{"plug.x", "shout", false, "h1"});
  ContentSha256 ha;
  ha.Update(std::string("action\0plug.x/shout\0h1", 22));
  EXPECT_EQ(SubmissionHash(act), ha.Final());
  // Automatic captures carry their own hash.
  SubmitRequest automatic = Leased("l1", "automatic");
  automatic.automatic_hash[0] = 7;
  EXPECT_EQ(SubmissionHash(automatic), automatic.automatic_hash);
}

TEST_F(SubmissionTest, TheSameRequestRunsOnceAndAnotherRequestConflicts) {
  Open();
  const std::string lease = Lease("hello");
  CommitRequest req = Commit("r1", lease);
  req.device_ids = std::vector<std::string>{"dev-b", "dev-a"};
  SubmissionResult first;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, req, &first)), "ok");
  EXPECT_EQ(first.phase, "committed");
  EXPECT_FALSE(first.history_id.empty());
  EXPECT_FALSE(first.item_id.empty());
  EXPECT_EQ(first.sync_disposition, "no_backend");

  // Lists in another order are the same request.
  req.device_ids = std::vector<std::string>{"dev-a", "dev-b"};
  SubmissionResult again;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, req, &again)), "ok");
  EXPECT_EQ(again, first);
  EXPECT_EQ(HistoryCount(), 1u);

  const std::string other_lease = Lease("other");
  struct Case {
    const char* name;
    std::function<void(CommitRequest&)> change;
  };
  const Case cases[] = {
      {"lease", [&](CommitRequest& r) { r.lease_id = other_lease; }},
      {"devices", [](CommitRequest& r) { r.device_ids = std::vector<std::string>{"dev-a"}; }},
      {"no devices", [](CommitRequest& r) { r.device_ids.reset(); }},
      {"backends", [](CommitRequest& r) { r.backend_ids = std::vector<std::string>{"b1"}; }},
      {"cue", [](CommitRequest& r) { r.suppress_cue = true; }},
  };
  for (const Case& c : cases) {
    CommitRequest changed = req;
    c.change(changed);
    SubmissionResult result;
    EXPECT_EQ(Outcome(E().CommitContent(ctx_, changed, &result)),
              "conflict: this RequestID was used for a different request")
        << c.name;
    EXPECT_EQ(result, SubmissionResult{}) << c.name;
  }
  EXPECT_EQ(HistoryCount(), 1u);
  auto got = E().GetSubmission(ctx_, "r1");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, first);
}

TEST_F(SubmissionTest, CancellingMidRunLeavesNoHistory) {
  Open();
  pipeline_->Hold();
  const std::string lease = Lease("held text");
  SubmissionResult result;
  base::Status st;
  std::thread caller([&] { st = E().CommitContent(ctx_, Commit("r1", lease), &result); });
  pipeline_->WaitEntered(1);
  auto running = E().GetSubmission(ctx_, "r1");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->phase, "processing");
  EXPECT_EQ(running->stage, "processing");
  ASSERT_EQ(Outcome(E().CancelSubmission(ctx_, "r1")), "ok");
  caller.join();
  EXPECT_EQ(Outcome(st), "cancelled: the operation was cancelled");
  EXPECT_EQ(result.phase, "failed");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, "cancelled");
  EXPECT_TRUE(result.history_id.empty());
  EXPECT_EQ(HistoryCount(), 0u);
  // A finished submission can still be cancelled; an unknown one cannot.
  EXPECT_EQ(Outcome(E().CancelSubmission(ctx_, "r1")), "ok");
  EXPECT_EQ(Outcome(E().CancelSubmission(ctx_, "r2")), "not_found: submission not found");
}

TEST_F(SubmissionTest, CancelOnContextStopsTheSubmissionAndAWaiterWithoutItDoesNot) {
  Open();
  pipeline_->Hold();
  const std::string l1 = Lease("one");
  const std::string l2 = Lease("two");
  {
    auto [ctx, cancel] = base::WithCancel(ctx_);
    CommitRequest req = Commit("bound", l1);
    req.cancel_on_context = true;
    SubmissionResult result;
    base::Status st;
    std::thread caller([&, ctx = ctx] { st = E().CommitContent(ctx, req, &result); });
    pipeline_->WaitEntered(1);
    cancel();
    caller.join();
    EXPECT_EQ(Outcome(st), "cancelled: the operation was cancelled");
  }
  {
    auto [ctx, cancel] = base::WithCancel(ctx_);
    SubmissionResult result;
    base::Status st;
    std::thread caller(
        [&, ctx = ctx] { st = E().CommitContent(ctx, Commit("free", l2), &result); });
    pipeline_->WaitEntered(2);
    cancel();
    caller.join();
    EXPECT_EQ(Outcome(st), "cancelled: the operation was cancelled");
    EXPECT_EQ(result, SubmissionResult{});
  }
  pipeline_->Release();
  // The unbound submission finishes on its own; the bound one failed with its caller.
  std::shared_ptr<base::Event> done;
  {
    std::lock_guard lock(C().mu());
    done = C().submissions->FindLocked("free")->done;
  }
  ASSERT_TRUE(done->Wait(ctx_));
  auto free = E().GetSubmission(ctx_, "free");
  ASSERT_TRUE(free);
  EXPECT_EQ(free->phase, "committed");
  auto bound = E().GetSubmission(ctx_, "bound");
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->phase, "failed");
  EXPECT_EQ(HistoryCount(), 1u);
}

TEST_F(SubmissionTest, AReplayThatCancelsWithItsContextBindsTheSubmissionUnlessItIsACapture) {
  Open();
  pipeline_->Hold();
  struct Case {
    std::string origin;
    std::string phase;  // once the replay's context ended and processing was let go
  };
  const Case cases[] = {{"explicit", "failed"}, {"clipboard", "committed"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    SubmitRequest req = Leased(Lease(c.origin), c.origin);
    req.request_id = c.origin;
    std::shared_ptr<SubmissionEntry> entry;
    {
      std::lock_guard lock(C().mu());
      auto first = C().submissions->StartSubmissionLocked(base::WithoutCancel(ctx_), req);
      ASSERT_TRUE(first) << first.error().message();
      entry = *first;
    }
    pipeline_->WaitEntered(++n);
    auto [caller, cancel] = base::WithCancel(ctx_);
    {
      std::lock_guard lock(C().mu());
      auto again = C().submissions->StartSubmissionLocked(caller, req);
      ASSERT_TRUE(again) << again.error().message();
      EXPECT_EQ(*again, entry);
    }
    cancel();
    if (c.origin == "clipboard") pipeline_->Release();
    auto [bounded, stop] = base::WithTimeout(ctx_, 30'000);
    ASSERT_TRUE(entry->done->Wait(bounded));
    EXPECT_EQ(ResultOf(*entry, c.origin).phase, c.phase);
  }
}

TEST_F(SubmissionTest, AdmissionRefusals) {
  ResourcePolicy res;
  res.max_submissions = 1;
  Open(true, res);
  const std::string lease = Lease("text");
  struct Case {
    const char* name;
    std::string lease;
    std::string want;
  };
  const Case cases[] = {
      {"unissued lease", C().instance_id + "-0123456789abcdef", "not_found: no such lease"},
      {"earlier instance", "0000000000000000-0123456789abcdef",
       "resource_expired: the lease is no longer valid"},
      {"empty lease", "", "resource_expired: the lease is no longer valid"},
  };
  for (const Case& c : cases) {
    SubmissionResult result;
    EXPECT_EQ(Outcome(E().CommitContent(ctx_, Commit(c.name, c.lease), &result)), c.want) << c.name;
    EXPECT_EQ(Outcome(E().GetSubmission(ctx_, c.name).error()),
              "not_found: no such submission (it may have expired)")
        << c.name;
  }
  // A full registry refuses and keeps no reference on the content.
  pipeline_->Hold();
  std::thread holder([&] {
    SubmissionResult r;
    (void)E().CommitContent(ctx_, Commit("first", lease), &r);
  });
  pipeline_->WaitEntered(1);
  const std::string second = Lease("second");
  const size_t live = C().content->LiveCount();
  SubmissionResult result;
  EXPECT_EQ(Outcome(E().CommitContent(ctx_, Commit("second", second), &result)),
            "resource_exhausted: too many submissions in progress");
  ASSERT_TRUE(E().ReleaseContent(ctx_, second));
  EXPECT_EQ(C().content->LiveCount(), live - 1);
  pipeline_->Release();
  holder.join();
  // With the only entry finished, it is evicted to admit a new one.
  const std::string third = Lease("third");
  EXPECT_EQ(Outcome(E().CommitContent(ctx_, Commit("third", third), &result)), "ok");
  EXPECT_EQ(Outcome(E().GetSubmission(ctx_, "first").error()),
            "not_found: no such submission (it may have expired)");
}

TEST_F(SubmissionTest, ANewSubmissionNeedsARunningEngine) {
  Open(/*start=*/false);
  const std::string lease = Lease("text");
  SubmissionResult result;
  EXPECT_EQ(Outcome(E().CommitContent(ctx_, Commit("r1", lease), &result)),
            "invalid_state: the engine is not running");
}

TEST_F(SubmissionTest, QueriesCheckTheIDAndRefuseAClosedEngine) {
  Open();
  for (const char* id : {"", "obs:1", "recv:1"}) {
    EXPECT_EQ(Outcome(E().GetSubmission(ctx_, id).error()),
              "invalid_argument: invalid submission RequestID")
        << id;
  }
  const std::string lease = Lease("text");
  SubmissionResult result;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("r1", lease), &result)), "ok");
  // A cancel does not judge the ID's form: an ID no caller could use is simply not found.
  EXPECT_EQ(Outcome(E().CancelSubmission(ctx_, "obs:1")), "not_found: submission not found");
  EXPECT_EQ(Outcome(E().CancelSubmission(ctx_, "r1")), "ok");
  ASSERT_TRUE(E().Close(ctx_));
  EXPECT_EQ(Outcome(E().GetSubmission(ctx_, "r1").error()), "closed: the engine is closed");
  EXPECT_EQ(Outcome(E().CancelSubmission(ctx_, "r1")), "closed: the engine is closed");
}

TEST_F(SubmissionTest, AReplayAfterExpiryIsAnsweredByItsSendOperation) {
  ResourcePolicy res;
  res.submission_ttl_ms = 1000;
  Open(true, res);
  SubmitRequest req;
  req.request_id = "r1";
  req.history = "h1";
  req.origin = "explicit";
  req.device_ids = std::vector<std::string>{"dev-a"};
  std::lock_guard lock(C().mu());
  auto op = C().ops->NewOpLocked("send", "r1", "queued", SubmissionHash(req));
  ASSERT_TRUE(op);
  auto entry = C().submissions->StartSubmissionLocked(ctx_, req);
  ASSERT_TRUE(entry);
  const SubmissionResult r = ResultOf(**entry, "r1");
  EXPECT_EQ(r.phase, "committed");
  EXPECT_EQ(r.sync_disposition, "queued");
  EXPECT_EQ(r.operation_id, op->entry->op.id);
  EXPECT_EQ(r.history_id, "h1");
  EXPECT_EQ(r.item_id, "");
  EXPECT_EQ(C().submissions->SizeLocked(), 0u);
  // The same ID for another request conflicts with the operation.
  req.device_ids = std::vector<std::string>{"dev-b"};
  EXPECT_EQ(Outcome(C().submissions->StartSubmissionLocked(ctx_, req).error()),
            "conflict: this RequestID was used for a different request");
}

TEST(SubmissionResultTest, LegacyErrorByDisposition) {
  struct Case {
    std::string disp;
    std::optional<Error> sync_err;
    std::string want;
  };
  const Case cases[] = {
      {"queued", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"no_targets", std::nullopt, "no_targets: no paired device is connected"},
      {"failed", Error{"unavailable", "peer gone"}, "unavailable: peer gone"},
      {"failed", std::nullopt, ""},
      {"disabled", std::nullopt, "sync_disabled: sync is disabled for this content"},
      {"not_requested", std::nullopt, "sync_disabled: sync is disabled for this content"},
  };
  for (const Case& c : cases) {
    SubmissionEntry e;
    e.finished = true;
    e.disp = c.disp;
    e.sync_err = c.sync_err;
    auto err = LegacyErr(e);
    EXPECT_EQ(err ? ErrorOf(*err).Text() : "", c.want) << c.disp;
  }
  SubmissionEntry failed;
  failed.finished = true;
  failed.err = NewErr("not_found", "no such history item");
  failed.disp = "queued";
  EXPECT_EQ(ErrorOf(*LegacyErr(failed)).Text(), "not_found: no such history item");
  const SubmissionResult r = ResultOf(failed, "r");
  EXPECT_EQ(r.phase, "failed");
  EXPECT_EQ(r.sync_disposition, "");
  EXPECT_EQ(
      *base::json::Marshal(r),
      R"({"request_id":"r","phase":"failed","item_id":"","error":{"code":"not_found","message":"no such history item"}})");
}

}  // namespace
}  // namespace zuvi::engine
