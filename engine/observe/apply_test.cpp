#include "engine/observe/apply.h"

#include <gtest/gtest.h>

#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/log.h"
#include "engine/history_items_test_util.h"
#include "engine/observe/observation_test_util.h"

namespace zuvi::engine {
namespace {

class ApplyTest : public testing::ObservationTest {
 protected:
  void SetUp() override {
    ObservationTest::SetUp();
    auto r = E().core().storage->Db().InsertHistory(
        testing::StoredText(testing::HistID(1), "stored words", clock_.Now()));
    ASSERT_TRUE(r) << r.error().message();
  }

  // A ticket for the stored item at the engine's current observation position (none yet).
  ApplyTicket Begin(bool user_restore = false) {
    ApplyHistoryRequest req;
    req.history_id = testing::HistID(1);
    req.user_restore = user_restore;
    auto t = E().BeginApplyHistory(ctx_, req);
    EXPECT_TRUE(t) << (t ? "" : ErrorOf(t.error()).Text());
    if (!t) return {};
    EXPECT_TRUE(E().ReleaseContent(ctx_, t->lease_id));
    return *t;
  }
  std::string BeginText() {
    ApplyHistoryRequest req;
    req.history_id = testing::HistID(1);
    auto t = E().BeginApplyHistory(ctx_, req);
    return t ? "ticket" : ErrorOf(t.error()).Text();
  }
  static ApplyResult Report(const ApplyTicket& t, std::string outcome, std::string code = "") {
    ApplyResult r;
    r.token = t.token;
    r.outcome = std::move(outcome);
    r.error_code = std::move(code);
    return r;
  }
  std::optional<ActiveApply> Active() {
    auto s = E().GetState(ctx_);
    EXPECT_TRUE(s);
    return s ? s->active_apply : std::nullopt;
  }
};

TEST_F(ApplyTest, RefusesMalformedReportsAndKeepsTheTicket) {
  const ApplyTicket t = Begin();
  struct Case {
    std::string name;
    std::function<void(ApplyResult&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"outcome", [](ApplyResult& r) { r.outcome = "done"; }, "invalid_argument: unknown outcome"},
      {"no token", [](ApplyResult& r) { r.token.clear(); },
       "invalid_argument: invalid apply result"},
      {"long code", [](ApplyResult& r) { r.error_code = std::string(65, 'x'); },
       "invalid_argument: invalid apply result"},
      {"long copy",
       [](ApplyResult& r) {
         r.outcome = "applied";
         r.copy_id = std::string(129, 'c');
       },
       "invalid_argument: invalid apply result"},
      {"copy without applied", [](ApplyResult& r) { r.copy_id = "c"; },
       "invalid_argument: invalid apply result"},
      {"other token", [](ApplyResult& r) { r.token += "0"; },
       "conflict: that apply token is not current"},
      {"unknown baseline lease",
       [](ApplyResult& r) {
         r.outcome = "applied";
         r.baseline_lease_id = "nope";
       },
       "resource_expired: the lease is no longer valid"},
  };
  for (const Case& c : cases) {
    ApplyResult r = Report(t, "failed");
    c.change(r);
    EXPECT_EQ(Outcome(E().ReportApplyResult(ctx_, r)), c.want) << c.name;
  }
  ASSERT_TRUE(Active());
  EXPECT_EQ(Active()->kind, "history");
  EXPECT_EQ(Active()->history_id, testing::HistID(1));
  EXPECT_EQ(Active()->content_id, t.content_id);
  EXPECT_TRUE(ApplyDiagnostics().empty());
}

TEST_F(ApplyTest, OutcomesGiveTheirDiagnosticsAndRepeatsAreHarmless) {
  struct Case {
    std::string outcome;
    std::string code;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"failed", "", "failed/internal"},
      {"failed", "permission_denied", "failed/permission_denied"},
      {"deferred", "", "deferred/"},
      {"applied", "", "succeeded/"},
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    const ApplyTicket t = Begin();
    const ApplyResult r = Report(t, c.outcome, c.code);
    EXPECT_EQ(Outcome(E().ReportApplyResult(ctx_, r)), "ok") << c.outcome;
    EXPECT_FALSE(Active());
    EXPECT_EQ(Outcome(E().ReportApplyResult(ctx_, r)), "ok") << "repeat of " << c.outcome;
    ApplyResult other = r;
    other.error_code = "timeout";
    EXPECT_EQ(Outcome(E().ReportApplyResult(ctx_, other)),
              "conflict: that apply token is not current");
    want.push_back(c.diagnostic);
  }
  EXPECT_EQ(ApplyDiagnostics(), want);
}

// Keeps the stage and result of every "pipeline.completed" record.
class CompletedLogger final : public base::Logger {
 public:
  bool Enabled(base::LogLevel) const override { return true; }
  void Log(base::LogLevel level, std::string_view message,
           std::span<const base::LogAttr> attrs) override {
    if (message != "pipeline.completed") return;
    std::string line = std::string(level == base::LogLevel::kDebug ? "debug " : "other ") +
                       testing::LogLine(message, attrs);
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class ApplyLogTest : public ApplyTest {
 protected:
  void SetUp() override {
    tweak_ = [this](Options& o) { o.logger = &logger_; };
    ApplyTest::SetUp();
  }
  void TearDown() override {
    ApplyTest::TearDown();
    engine_.reset();  // before the logger goes
  }
  CompletedLogger logger_;
};

TEST_F(ApplyLogTest, AReportThatGivesTheDiagnosticLogsTheApplyOnce) {
  std::vector<std::string> want;
  for (const std::string outcome : {"applied", "failed", "deferred"}) {
    SCOPED_TRACE(outcome);
    const ApplyTicket t = Begin();
    const ApplyResult r = Report(t, outcome, outcome == "applied" ? "" : "timeout");
    ASSERT_EQ(Outcome(E().ReportApplyResult(ctx_, r)), "ok");
    ASSERT_EQ(Outcome(E().ReportApplyResult(ctx_, r)), "ok");  // a repeat logs nothing
    want.push_back("debug pipeline.completed stage=apply result=" +
                   std::string(outcome == "applied" ? "succeeded" : outcome));
    EXPECT_EQ(logger_.lines(), want);
  }

  // A ticket ended early gives its diagnostic without a log; the later report has none to give.
  const ApplyTicket t = Begin();
  ASSERT_TRUE(E().SetRuntimeState(ctx_, "suspended"));
  ASSERT_EQ(Outcome(E().ReportApplyResult(ctx_, Report(t, "failed"))), "ok");
  EXPECT_EQ(ApplyDiagnostics().back(), "cancelled/cancelled");
  EXPECT_EQ(logger_.lines(), want);
}

TEST_F(ApplyTest, UserRestoreAppliedGivesTheProductEvent) {
  const ApplyTicket t = Begin(true);
  ASSERT_EQ(Outcome(E().ReportApplyResult(ctx_, Report(t, "applied"))), "ok");
  EXPECT_EQ(Products(), std::vector<std::string>{"history_applied/local"});
  const ApplyTicket failed = Begin(true);
  ASSERT_EQ(Outcome(E().ReportApplyResult(ctx_, Report(failed, "failed"))), "ok");
  EXPECT_EQ(Products().size(), 1u);
}

TEST_F(ApplyTest, EndingEarlyKeepsTheTicketUntilTheHostReports) {
  struct Case {
    std::string name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"suspension", [&] { ASSERT_TRUE(E().SetRuntimeState(ctx_, "suspended")); }},
      {"capabilities",
       [&] {
         HostCapabilities h;
         h.write_formats = {"text/plain"};
         h.apply = "unavailable";
         ASSERT_TRUE(E().UpdateHostCapabilities(ctx_, h));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApplyTicket t = Begin();
    c.end();
    ASSERT_TRUE(Active());  // still shown, still blocking
    EXPECT_EQ(ApplyDiagnostics().back(), "cancelled/cancelled");
    const size_t diags = ApplyDiagnostics().size();
    EXPECT_EQ(Outcome(E().ReportApplyResult(ctx_, Report(t, "applied"))),
              "conflict: the clipboard changed while the content was being applied");
    EXPECT_FALSE(Active());
    EXPECT_EQ(ApplyDiagnostics().size(), diags);  // one diagnostic per ticket
    ASSERT_TRUE(E().SetRuntimeState(ctx_, "active"));
    HostCapabilities h;
    h.write_formats = {"text/plain"};
    h.apply = "available";
    ASSERT_TRUE(E().UpdateHostCapabilities(ctx_, h));
  }
}

TEST_F(ApplyTest, SecondBeginWaitsForTheReportEvenOnADeadTicket) {
  const ApplyTicket t = Begin();
  EXPECT_EQ(BeginText(), "in_use: another application is under way");
  ASSERT_TRUE(E().SetRuntimeState(ctx_, "suspended"));
  ASSERT_TRUE(E().SetRuntimeState(ctx_, "active"));
  EXPECT_EQ(BeginText(), "in_use: another application is under way");
  ASSERT_EQ(Outcome(E().ReportApplyResult(ctx_, Report(t, "deferred"))), "ok");
  EXPECT_EQ(ApplyDiagnostics(), std::vector<std::string>{"cancelled/cancelled"});
  EXPECT_EQ(BeginText(), "ticket");
}

TEST_F(ApplyTest, HostAbilitiesAndContentDecideWhetherABeginIsAllowed) {
  struct Case {
    std::string apply;
    std::vector<std::string> write;
    std::string want;
  };
  const Case cases[] = {
      {"unavailable", {"text/plain"}, "unavailable: the host cannot write the clipboard now"},
      {"permission_required",
       {"text/plain"},
       "permission_denied: the system denies writing the clipboard"},
      {"unsupported", {"text/plain"}, "unsupported: the host cannot write the clipboard"},
      {"available", {"text/html"}, "unsupported: nothing in this content can be applied here"},
  };
  const size_t leases = E().core().content->LeaseCount();
  for (const Case& c : cases) {
    HostCapabilities h;
    h.write_formats = c.write;
    h.apply = c.apply;
    ASSERT_TRUE(E().UpdateHostCapabilities(ctx_, h));
    ApplyHistoryRequest req;
    req.history_id = testing::HistID(1);
    auto t = E().BeginApplyHistory(ctx_, req);
    ASSERT_FALSE(t) << c.apply;
    EXPECT_EQ(ErrorOf(t.error()).Text(), c.want);
    EXPECT_EQ(ErrorOf(t.error()).retryable, c.apply == "unavailable");
  }
  EXPECT_FALSE(Active());
  EXPECT_EQ(E().core().content->LeaseCount(), leases);  // a refused begin leaves no lease
  ApplyHistoryRequest none;
  EXPECT_EQ(ErrorOf(E().BeginApplyHistory(ctx_, none).error()).Text(),
            "invalid_argument: HistoryID is required");
  none.history_id = testing::HistID(2);
  EXPECT_EQ(ErrorOf(E().BeginApplyHistory(ctx_, none).error()).code, "not_found");
}

TEST_F(ApplyTest, SyncPauseSparesAHistoryTicketAndStopEndsIt) {
  const ApplyTicket t = Begin();
  auto state = E().GetState(ctx_);
  ASSERT_TRUE(state);
  Settings v = state->settings.value;
  v.sync.enabled = false;
  ASSERT_TRUE(E().UpdateSettings(ctx_, {state->settings.revision, v}));
  EXPECT_TRUE(ApplyDiagnostics().empty());
  ASSERT_EQ(Outcome(E().ReportApplyResult(ctx_, Report(t, "applied"))), "ok");

  Begin();
  ASSERT_TRUE(E().Stop(ctx_));
  EXPECT_EQ(ApplyDiagnostics(), (std::vector<std::string>{"succeeded/", "cancelled/cancelled"}));
}

TEST_F(ApplyTest, ClosingARunningEngineReportsItsLiveTicketCancelledOnce) {
  Begin();
  ASSERT_TRUE(E().Close(ctx_));
  ASSERT_TRUE(E().Close(ctx_));
  EXPECT_EQ(ApplyDiagnostics(), std::vector<std::string>{"cancelled/cancelled"});
}

}  // namespace
}  // namespace zuvi::engine
