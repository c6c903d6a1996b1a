#include "app/desktop/internal/desktopui/workspaces/history/sending/send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"
#include "internal/localapi/test_server.h"

namespace zuvi::desktopui::sending {
namespace {

using api::testing::JsonReply;
using api::testing::RecordedRequest;
using api::testing::ScriptedReply;
using api::testing::ScriptedServer;

constexpr char kOperation[] =
    R"({"id":"op1","request_id":"r","kind":"send","history_id":"h1","created_at_ms":1,)"
    R"("updated_at_ms":1,"phase":"%s","targets":[{"target_id":"d1","state":"sending"}]})";

std::string OperationBody(std::string_view phase) {
  std::string body = kOperation;
  body.replace(body.find("%s"), 2, phase);
  return body;
}

// A gate a handler can wait at until the test opens it (or the fixture ends).
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  void WaitForWaiter() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return waiting_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// The local API as the send sees it: handlers per route, a scripted service behind a real socket.
class SendTest : public ::testing::Test {
 protected:
  void Start(base::Clock& clock) {
    v.live = std::make_unique<LiveState>();
    v.live->core = std::make_shared<LiveCore>(base::Context::Background(clock),
                                              NewApiLiveClient(api::Client(server.socket_path())));
    v.live->roster.devices = {{.id = "local", .name = "This PC"},
                              {.id = "d1", .name = "Laptop", .online = true}};
  }
  void SetUp() override { Start(base::RealClock()); }
  void TearDown() override {
    gate.Open();
    v.live->core->cancel();
    v.live->core->tasks.JoinAll();
    server.Stop();
  }

  ScriptedReply Route(const RecordedRequest& req) {
    if (req.method == "POST" && req.target == "/v1/submissions") {
      if (hang_submit) gate.Wait();
      return JsonReply(200, submit_body);
    }
    if (req.method == "GET" && req.target.starts_with("/v1/submissions/")) {
      return JsonReply(200, R"({"stage":"scanning","phase":"committed","operation_id":"op1",)"
                            R"("sync_disposition":"queued"})");
    }
    if (req.method == "GET" && req.target == "/v1/operations/op1") {
      std::lock_guard<std::mutex> l(mu);
      ++polls;
      polled.notify_all();
      if (fail_poll) return JsonReply(500, R"({"error":"boom"})");
      return JsonReply(200, OperationBody(polls >= finish_after ? "succeeded" : "sending"));
    }
    if (req.method == "DELETE") return JsonReply(200, "{}");
    return JsonReply(404, R"({"error":"no route"})");
  }

  // Applies what the send task posted until the send is over.
  void RunUntilIdle() {
    while (v.live->send.running()) {
      auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20'000);
      base::Result<Apply> a = v.live->core->results.Receive(ctx);
      cancel();
      ASSERT_TRUE(a.has_value()) << "the send never ended";
      if (*a) (*a)(v);
      stages.push_back(v.live->send.stage);
    }
  }
  std::vector<std::string> Methods() {
    std::vector<std::string> out;
    for (const RecordedRequest& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  const vadorir::ToastStore::Record* LiveToast() {
    for (const auto& r : v.toasts.items()) {
      if (r.id == "live-message") return &r;
    }
    return nullptr;
  }

  std::mutex mu;
  std::condition_variable polled;
  int polls = 0;  // guarded by mu
  int finish_after = 2;
  bool fail_poll = false;
  bool hang_submit = false;
  std::string submit_body = R"({"stage":"processing","phase":"processing","request_id":"r"})";
  Gate gate;
  ScriptedServer server{[this](const RecordedRequest& r) { return Route(r); }};
  ViewState v;
  std::vector<std::string> stages;
};

TEST_F(SendTest, ProcessingThenCommittedThenFollowsTheOperation) {
  StartHistorySend(v, "h1", "d1", "", Operation{});
  ASSERT_TRUE(v.live->send.running());
  std::string request = v.live->send.request;
  EXPECT_EQ(request.size(), 32u);
  StartHistorySend(v, "h1", "all", "", Operation{});  // one send at a time
  RunUntilIdle();

  std::vector<RecordedRequest> reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  auto body = base::json::Parse(reqs[0].body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->Find("history_id")->string_value(), "h1");
  EXPECT_TRUE(body->Find("async")->bool_value());
  EXPECT_EQ(body->Find("request_id")->string_value(), request);
  ASSERT_EQ(body->Find("device_ids")->items().size(), 1u);
  EXPECT_EQ(body->Find("device_ids")->items()[0].string_value(), "d1");
  EXPECT_EQ(body->Find("local_only"), nullptr);

  EXPECT_NE(std::find(stages.begin(), stages.end(), "scanning"), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "sending"), stages.end());
  EXPECT_GE(polls, 2);
  // Disposition "queued": the transfer centre shows it; no toast, no cancel.
  EXPECT_EQ(LiveToast(), nullptr);
  for (const std::string& m : Methods()) EXPECT_FALSE(m.starts_with("DELETE")) << m;
  EXPECT_TRUE(v.live->ops_dirty);
  EXPECT_EQ(v.live->next_refresh, 0);
}

TEST_F(SendTest, AllSendsToEveryDeviceButLocalAndNothingWithoutOne) {
  v.live->roster.devices.push_back({.id = "d2", .name = "Phone"});
  submit_body = R"({"phase":"committed","sync_disposition":"no_targets"})";
  StartHistorySend(v, "h1", "all", "", Operation{});
  RunUntilIdle();
  auto body = base::json::Parse(server.requests().at(0).body);
  ASSERT_TRUE(body.has_value());
  ASSERT_EQ(body->Find("device_ids")->items().size(), 2u);
  EXPECT_EQ(body->Find("device_ids")->items()[1].string_value(), "d2");
  ASSERT_NE(LiveToast(), nullptr);
  EXPECT_EQ(LiveToast()->options.Status, "warning");

  v.live->roster.devices = {{.id = "local"}};
  StartHistorySend(v, "h1", "all", "", Operation{});
  EXPECT_FALSE(v.live->send.running());
}

TEST_F(SendTest, CancelWhilePollingIsSentAsDeleteWithoutToast) {
  finish_after = 1'000'000;
  StartHistorySend(v, "h1", "d1", "", Operation{});
  std::string request = v.live->send.request;
  // Wait until the task follows the operation, then cancel as the dock does.
  {
    std::unique_lock<std::mutex> l(mu);
    polled.wait(l, [&] { return polls > 0; });
  }
  CancelWindowSend(v);
  CancelWindowSend(v);  // a second press does nothing more
  EXPECT_TRUE(v.live->send.cancelling);
  RunUntilIdle();
  std::vector<std::string> methods = Methods();
  EXPECT_EQ(methods.back(), "DELETE /v1/submissions/" + request);
  EXPECT_EQ(LiveToast(), nullptr);
  EXPECT_FALSE(v.live->send.running());
}

TEST_F(SendTest, CancelDuringTheSubmitLetsItFinishThenCancelsTheSubmission) {
  hang_submit = true;
  StartHistorySend(v, "h1", "d1", "", Operation{});
  gate.WaitForWaiter();
  CancelWindowSend(v);
  gate.Open();
  RunUntilIdle();
  std::vector<std::string> methods = Methods();
  ASSERT_EQ(methods.size(), 2u);  // the wait and the poll end at once
  EXPECT_TRUE(methods[1].starts_with("DELETE /v1/submissions/"));
  EXPECT_EQ(LiveToast(), nullptr);
}

TEST_F(SendTest, FailedPollEndsWithErrorToast) {
  fail_poll = true;
  StartHistorySend(v, "h1", "d1", "", Operation{});
  RunUntilIdle();
  ASSERT_NE(LiveToast(), nullptr);
  EXPECT_EQ(LiveToast()->options.Status, "error");
  EXPECT_EQ(LiveToast()->title, "发送失败");
}

TEST_F(SendTest, RetryRecordsCarrySourcesAndSettleWithTheOutcome) {
  v.live->tracking.retry_targets["r0"] = {.sources = {"op0"}};
  Operation retried{.id = "op1",
                    .request_id = "r0",
                    .kind = "send",
                    .targets = {{.backend_id = "p2p", .target_id = "d1", .state = "failed"}}};
  submit_body = R"({"phase":"committed","operation_id":"op1","sync_disposition":"queued"})";
  finish_after = 1;
  StartHistorySend(v, "h1", "d1", "op1:p2p:d1", retried);
  std::string request = v.live->send.request;
  EXPECT_EQ(v.live->send.retry_item, "op1:p2p:d1");
  const HistoryRetry& record = v.live->tracking.retry_targets.at(request);
  EXPECT_EQ(record.sources, (std::vector<std::string>{"op0", "op1"}));
  EXPECT_EQ(record.targets.size(), 1u);
  EXPECT_EQ(record.expires_at, 0);
  RunUntilIdle();
  EXPECT_GT(v.live->tracking.retry_targets.at(request).expires_at, 0);

  // Without an operation the record goes at once.
  submit_body = R"({"phase":"committed","sync_disposition":"disabled"})";
  StartHistorySend(v, "h1", "d1", "x:p2p:d1", retried);
  request = v.live->send.request;
  RunUntilIdle();
  EXPECT_FALSE(v.live->tracking.retry_targets.contains(request));
  EXPECT_EQ(LiveToast()->options.Status, "warning");
  EXPECT_EQ(LiveToast()->title, "同步已暂停");
}

class HangingSubmitTest : public SendTest {
 protected:
  void SetUp() override { Start(clock); }
  base::ManualClock clock;
};

TEST_F(HangingSubmitTest, SubmitGivesUpAfterItsLimitAndCancelsTheSubmission) {
  hang_submit = true;
  StartHistorySend(v, "h1", "d1", "", Operation{});
  std::string request = v.live->send.request;
  gate.WaitForWaiter();
  clock.Advance(kSubmitTimeoutMs);
  RunUntilIdle();
  ASSERT_NE(LiveToast(), nullptr);
  EXPECT_EQ(LiveToast()->options.Status, "error");
  EXPECT_EQ(LiveToast()->title, "发送失败");
  server.WaitForRequests(2);
  EXPECT_EQ(Methods().back(), "DELETE /v1/submissions/" + request);
}

TEST(SendOutcomeToastTest, EachDisposition) {
  struct Case {
    bool failed;
    std::string disposition;
    bool ended;
    std::string want_status;  // empty: no toast
    std::string want_title;
  };
  const Case cases[] = {
      {true, "queued", false, "error", "发送失败"},
      {false, "failed", false, "error", "发送失败"},
      {false, "disabled", false, "warning", "同步已暂停"},
      {false, "queued", false, "", ""},
      {false, "no_targets", false, "warning", "发送失败"},
      {false, "policy_filtered", false, "warning", "发送失败"},
      {false, "no_backend", false, "warning", "发送失败"},
      {true, "failed", true, "", ""},
  };
  for (const Case& c : cases) {
    ViewState v;
    base::ManualClock clock;
    v.live = std::make_unique<LiveState>();
    v.live->core = std::make_shared<LiveCore>(base::Context::Background(clock), nullptr);
    v.live->send.cancel = base::WithCancel(base::Context::Background()).second;
    SendOutcome o{
        .request_id = "r", .result = {.sync_disposition = c.disposition}, .ended = c.ended};
    if (c.failed) o.status = base::Err(base::Error("down"));
    ApplySendOutcome(v, o);
    EXPECT_FALSE(v.live->send.running());
    if (c.want_status.empty()) {
      EXPECT_TRUE(v.toasts.items().empty()) << c.disposition;
      continue;
    }
    ASSERT_EQ(v.toasts.items().size(), 1u) << c.disposition;
    EXPECT_EQ(v.toasts.items()[0].options.Status, c.want_status) << c.disposition;
    EXPECT_EQ(v.toasts.items()[0].title, c.want_title) << c.disposition;
    v.live->core->cancel();
  }
}

}  // namespace
}  // namespace zuvi::desktopui::sending
