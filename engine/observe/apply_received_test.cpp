// Apply tickets for held received items, and the audit trail of every apply.
#include <gtest/gtest.h>

#include "engine/history_items_test_util.h"
#include "engine/observe/apply.h"
#include "engine/received_items_test_util.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

class ApplyReceivedTest : public testing::HeldItemsTest {
 protected:
  // A begin at the given observation position; the host releases the ticket's lease at once.
  base::Result<ApplyTicket> Begin(std::string_view receipt_id, bool automatic = false,
                                  std::string_view epoch = "", uint64_t sequence = 0) {
    ApplyRequest req;
    req.receipt_id = std::string(receipt_id);
    req.automatic = automatic;
    req.expected_epoch = std::string(epoch);
    req.expected_sequence = sequence;
    auto t = E().BeginApply(ctx_, req);
    if (t) {
      EXPECT_TRUE(E().ReleaseContent(ctx_, t->lease_id));
    }
    return t;
  }
  static std::string Text(const base::Result<ApplyTicket>& t) {
    return t ? "ticket" : ErrorOf(t.error()).Text();
  }
  base::Status Report(const ApplyTicket& t, std::string outcome, std::string code = "") {
    ApplyResult r;
    r.token = t.token;
    r.outcome = std::move(outcome);
    r.error_code = std::move(code);
    return E().ReportApplyResult(ctx_, r);
  }
  std::optional<ActiveApply> Active() {
    auto s = E().GetState(ctx_);
    EXPECT_TRUE(s);
    return s ? s->active_apply : std::nullopt;
  }
};

TEST_F(ApplyReceivedTest, ATicketLocksTheItemUntilTheReportSetsItsState) {
  auto item = Hold("r1", "from afar");
  const size_t leases = E().core().content->LeaseCount();
  auto t = Begin("r1");
  ASSERT_TRUE(t) << Text(t);
  EXPECT_EQ(t->content_id, item->c->id);
  EXPECT_TRUE(received_->Locked(item));
  EXPECT_EQ(received_->ApplyState(item), "applying");
  ASSERT_TRUE(Active());
  EXPECT_EQ(*Active(), (ActiveApply{"received", "", "r1", item->c->id}));
  EXPECT_EQ(E().core().content->LeaseCount(), leases);  // the host released the ticket's lease

  const int reschedules = received_->reschedules();
  ASSERT_TRUE(Report(*t, "applied"));
  EXPECT_FALSE(received_->Locked(item));
  EXPECT_EQ(received_->ApplyState(item), "applied");
  EXPECT_EQ(received_->reschedules(), reschedules + 1);
  EXPECT_FALSE(Active());
  EXPECT_EQ(Products(), std::vector<std::string>{"remote_content_applied/remote"});
  EXPECT_EQ(ApplyDiagnostics(), std::vector<std::string>{"succeeded/"});

  // The apply state is not tested: an applied item can be applied again until it expires.
  auto again = Begin("r1");
  ASSERT_TRUE(again) << Text(again);
  ASSERT_TRUE(Report(*again, "deferred", "timeout"));
  EXPECT_EQ(received_->ApplyState(item), "deferred");
}

TEST_F(ApplyReceivedTest, TheLaterUnexpiredItemOfAReceiptIDIsApplied) {
  Hold("dup", "first");
  auto later = Hold("dup", "second");
  Hold("dup", "expired", [&](HeldReceipt& h) { h.received.expires_at_ms = clock_.Now(); });
  auto t = Begin("dup");
  ASSERT_TRUE(t) << Text(t);
  EXPECT_EQ(t->content_id, later->c->id);
  ASSERT_TRUE(Report(*t, "failed"));
}

TEST_F(ApplyReceivedTest, AChannelItemGivesNoRemoteContentEvent) {
  Hold("c1", "from a channel", [](HeldReceipt& h) {
    h.received.peer_id.clear();
    h.received.channel_id = "ch1";
  });
  auto t = Begin("c1");
  ASSERT_TRUE(t) << Text(t);
  ASSERT_TRUE(Report(*t, "applied"));
  EXPECT_TRUE(Products().empty());
}

TEST_F(ApplyReceivedTest, AnAutomaticApplyLosesToANewerSendFromTheSameDevice) {
  auto five = Hold("s5", "five", [](HeldReceipt& h) { h.received.send_seq = 5; });
  auto seven = Hold("s7", "seven", [](HeldReceipt& h) { h.received.send_seq = 7; });
  EXPECT_EQ(Text(Begin("s5", true)), "conflict: a newer send from this device takes precedence");
  EXPECT_FALSE(received_->Locked(five));

  // Asked for by the user, the older send may still be applied.
  auto user = Begin("s5");
  ASSERT_TRUE(user) << Text(user);
  ASSERT_TRUE(Report(*user, "failed"));

  auto t = Begin("s7", true);
  ASSERT_TRUE(t) << Text(t);
  ASSERT_TRUE(Report(*t, "applied"));
  {
    std::lock_guard lock(E().core().mu());
    EXPECT_EQ(E().core().auto_applied->LastLocked("peer1"), 7u);
  }
  // The newer send is no longer available, but the recorded sequence still beats the older one.
  EXPECT_EQ(Text(Begin("s5", true)), "conflict: a newer send from this device takes precedence");
}

// What a refusal case changes before the begin.
struct Env {
  Engine& engine;
  base::ManualClock& clock;
  const base::Context& ctx;
  void ChangeSettings(const std::function<void(Settings&)>& change) const {
    auto state = engine.GetState(ctx);
    ASSERT_TRUE(state);
    Settings v = state->settings.value;
    change(v);
    ASSERT_TRUE(engine.UpdateSettings(ctx, {state->settings.revision, v}));
  }
  void HostApply(std::string_view ability) const {
    HostCapabilities h;
    h.write_formats = {"text/plain"};
    h.apply = std::string(ability);
    ASSERT_TRUE(engine.UpdateHostCapabilities(ctx, h));
  }
  // A live ticket on a stored history item, whose lease the host released.
  void HistoryTicket() const {
    ASSERT_TRUE(engine.core().storage->Db().InsertHistory(
        testing::StoredText(testing::HistID(1), "stored words", clock.Now())));
    ApplyHistoryRequest req;
    req.history_id = testing::HistID(1);
    auto t = engine.BeginApplyHistory(ctx, req);
    ASSERT_TRUE(t) << ErrorOf(t.error()).Text();
    ASSERT_TRUE(engine.ReleaseContent(ctx, t->lease_id));
  }
  void PolicyRefusesText() const {
    ChangeSettings([](Settings& s) {
      BackendSyncPolicy p = DefaultBackendPolicy();
      p.text = false;
      s.backend_policies["b1"] = p;
    });
  }
};

struct RefusalCase {
  std::string name;
  std::function<void(const Env&)> setup;
  std::string receipt = "r1";
  std::string expected_epoch;
  std::string want;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class ApplyReceivedRefusals : public ApplyReceivedTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ApplyReceivedRefusals, LeaveNoTicketNoLeaseAndTheItemUnlocked) {
  const RefusalCase& c = GetParam();
  auto item = Hold("r1", "words");
  c.setup(Env{E(), clock_, ctx_});
  const size_t leases = E().core().content->LeaseCount();
  const bool stopped = c.want.starts_with("invalid_state");  // no snapshot to check then
  const std::optional<ActiveApply> before = stopped ? std::nullopt : Active();
  ApplyRequest req;
  req.receipt_id = c.receipt;
  req.expected_epoch = c.expected_epoch;
  auto t = E().BeginApply(ctx_, req);
  EXPECT_EQ(Text(t), c.want);
  EXPECT_EQ(E().core().content->LeaseCount(), leases);
  EXPECT_FALSE(received_->Locked(item));
  EXPECT_EQ(received_->ApplyState(item), "available");
  if (stopped) return;
  EXPECT_EQ(Active(), before);  // no ticket of its own
}

INSTANTIATE_TEST_SUITE_P(
    BeginApply, ApplyReceivedRefusals,
    ::testing::Values(
        RefusalCase{"unknown", [](const Env&) {}, "r2", "",
                    "not_found: no such received content (it may have expired)"},
        RefusalCase{"expired", [](const Env& f) { f.clock.Advance(testing::HeldItemsTest::kTTL); },
                    "r1", "", "not_found: no such received content (it may have expired)"},
        RefusalCase{"stale epoch", [](const Env&) {}, "r1", "e9",
                    "conflict: the clipboard changed since the last observation"},
        RefusalCase{
            "sync paused",
            [](const Env& f) { f.ChangeSettings([](Settings& s) { s.sync.enabled = false; }); },
            "r1", "", "sync_disabled: sync is paused"},
        RefusalCase{"suspended",
                    [](const Env& f) { ASSERT_TRUE(f.engine.SetRuntimeState(f.ctx, "suspended")); },
                    "r1", "", "suspended: the host suspended networking"},
        RefusalCase{"backend policy refuses text", [](const Env& f) { f.PolicyRefusesText(); },
                    "r1", "", "unsupported: nothing in this content can be applied here"},
        RefusalCase{"host cannot write now", [](const Env& f) { f.HostApply("unavailable"); },
                    "r1", "", "unavailable: the host cannot write the clipboard now"},
        RefusalCase{"host needs permission",
                    [](const Env& f) { f.HostApply("permission_required"); }, "r1", "",
                    "permission_denied: the system denies writing the clipboard"},
        RefusalCase{"host cannot write", [](const Env& f) { f.HostApply("unsupported"); }, "r1",
                    "", "unsupported: the host cannot write the clipboard"},
        RefusalCase{"in use", [](const Env& f) { f.HistoryTicket(); }, "r1", "",
                    "in_use: another application is under way"},
        // When several refusals apply, the first in this order answers.
        RefusalCase{"suspended before the host's ability",
                    [](const Env& f) {
                      f.HostApply("unavailable");
                      ASSERT_TRUE(f.engine.SetRuntimeState(f.ctx, "suspended"));
                    },
                    "r1", "", "suspended: the host suspended networking"},
        RefusalCase{"the host's ability before a sync pause",
                    [](const Env& f) {
                      f.ChangeSettings([](Settings& s) { s.sync.enabled = false; });
                      f.HostApply("permission_required");
                    },
                    "r1", "", "permission_denied: the system denies writing the clipboard"},
        RefusalCase{"a sync pause before a ticket in use",
                    [](const Env& f) {
                      f.HistoryTicket();  // a history ticket outlives the pause
                      f.ChangeSettings([](Settings& s) { s.sync.enabled = false; });
                    },
                    "r1", "", "sync_disabled: sync is paused"},
        RefusalCase{"a ticket in use before a stale epoch", [](const Env& f) { f.HistoryTicket(); },
                    "r1", "e9", "in_use: another application is under way"},
        RefusalCase{"a stale epoch before an unknown item", [](const Env&) {}, "r2", "e9",
                    "conflict: the clipboard changed since the last observation"},
        RefusalCase{"an unknown item before nothing appliable",
                    [](const Env& f) { f.PolicyRefusesText(); }, "r2", "",
                    "not_found: no such received content (it may have expired)"},
        RefusalCase{"not running", [](const Env& f) { ASSERT_TRUE(f.engine.Stop(f.ctx)); }, "r1",
                    "", "invalid_state: the engine is not running"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      std::string name = info.param.name;
      std::erase(name, '\'');
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST_F(ApplyReceivedTest, EndingATicketEarlyHandsTheItemBackAvailable) {
  auto item = Hold("r1", "words");
  auto t = Begin("r1");
  ASSERT_TRUE(t) << Text(t);
  const int reschedules = received_->reschedules();
  ASSERT_TRUE(E().SetRuntimeState(ctx_, "suspended"));
  EXPECT_FALSE(received_->Locked(item));
  EXPECT_EQ(received_->ApplyState(item), "available");
  EXPECT_GT(received_->reschedules(), reschedules);
  ASSERT_TRUE(E().SetRuntimeState(ctx_, "active"));
  EXPECT_EQ(Text(Begin("r1")), "in_use: another application is under way");

  // The report finishes the dead ticket without touching the item again.
  ASSERT_TRUE(Report(*t, "failed", "timeout"));
  EXPECT_EQ(received_->ApplyState(item), "available");
  EXPECT_EQ(ApplyDiagnostics(), std::vector<std::string>{"cancelled/cancelled"});
}

// ---- the audit trail of applies ----

TEST_F(ApplyReceivedTest, EachApplyOpensOneUseStepAndEndsItOnce) {
  struct Case {
    std::string outcome;
    std::string code;
    std::string finish;  // the outcome and code the recorder is given
  };
  const Case cases[] = {
      {"applied", "", "applied dead=0 code="},
      {"failed", "permission_denied", "failed dead=0 code=permission_denied"},
      {"failed", "", "failed dead=0 code=internal"},
      {"deferred", "timeout", "deferred dead=0 code=timeout"},
      {"deferred", "", "deferred dead=0 code="},
  };
  Hold("r1", "words");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome + "/" + c.code);
    const size_t before = audit_->calls().size();
    auto t = Begin("r1");
    ASSERT_TRUE(t) << Text(t);
    ASSERT_TRUE(Report(*t, c.outcome, c.code));
    const auto calls = audit_->calls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls[before], "BeginApply held= history=");
    const std::string trace = "trc_apply" + std::to_string(audit_->calls("BeginApply").size());
    EXPECT_EQ(calls[before + 1], "FinishApply " + trace + " " + c.finish);
    EXPECT_TRUE(Report(*t, c.outcome, c.code));  // a repeat records nothing
    EXPECT_EQ(audit_->calls().size(), before + 2);
  }
}

TEST_F(ApplyReceivedTest, AnItemCommittedToHistoryIsAuditedUnderThatItemsTrace) {
  Hold("r1", "words", [](HeldReceipt& h) {
    h.received.history_id = "h1";
    h.audit_trace_id = "trc_recv";
    h.audit_gen = 1;
  });
  auto t = Begin("r1");
  ASSERT_TRUE(t) << Text(t);
  ASSERT_TRUE(Report(*t, "applied"));
  EXPECT_EQ(audit_->calls("BeginApply"),
            std::vector<std::string>{"BeginApply held=@history:1:h1 history="});
}

TEST_F(ApplyReceivedTest, AHistoryApplyIsAuditedUnderTheItemsTrace) {
  ASSERT_TRUE(E().core().storage->Db().InsertHistory(
      testing::StoredText(testing::HistID(1), "stored words", clock_.Now())));
  ApplyHistoryRequest req;
  req.history_id = testing::HistID(1);
  auto t = E().BeginApplyHistory(ctx_, req);
  ASSERT_TRUE(t) << Text(t);
  ASSERT_TRUE(E().ReleaseContent(ctx_, t->lease_id));
  ASSERT_TRUE(Report(*t, "failed", "conflict"));
  EXPECT_EQ(audit_->calls(),
            (std::vector<std::string>{"BeginApply held= history=@history:1:" + testing::HistID(1),
                                      "FinishApply trc_apply1 failed dead=0 code=conflict"}));
}

TEST_F(ApplyReceivedTest, ADeadTicketIsAuditedWhenItDiesAndNotAgainAtItsReport) {
  Hold("r1", "words");
  ASSERT_TRUE(E().ObserveClipboard(ctx_, Obs("baseline", 1, "old")));
  auto t = Begin("r1", false, "e1", 1);
  ASSERT_TRUE(t) << Text(t);
  // A new baseline ends the ticket.
  ASSERT_TRUE(E().ObserveClipboard(ctx_, Obs("baseline", 1, "new", "", "e2")));
  EXPECT_EQ(audit_->calls("FinishApply"),
            std::vector<std::string>{"FinishApply trc_apply1 failed dead=1 code=cancelled"});
  ApplyResult r;
  r.token = t->token;
  r.outcome = "applied";
  r.epoch = "e2";
  r.sequence = 2;
  EXPECT_EQ(Outcome(E().ReportApplyResult(ctx_, r)),
            "conflict: the clipboard changed while the content was being applied");
  EXPECT_EQ(audit_->calls("FinishApply").size(), 1u);
}

TEST_F(ApplyReceivedTest, AnAppliedReportOnAChangedClipboardIsAuditedAsAConflict) {
  Hold("r1", "words");
  ASSERT_TRUE(E().ObserveClipboard(ctx_, Obs("baseline", 1, "old")));
  auto t = Begin("r1", false, "e1", 1);
  ASSERT_TRUE(t) << Text(t);
  ApplyResult r;
  r.token = t->token;
  r.outcome = "applied";
  r.epoch = "e1";
  r.sequence = 1;  // not above the observation's sequence
  EXPECT_EQ(Outcome(E().ReportApplyResult(ctx_, r)),
            "conflict: the clipboard changed while the content was being applied");
  EXPECT_EQ(audit_->calls("FinishApply"),
            std::vector<std::string>{"FinishApply trc_apply1 failed dead=0 code=conflict"});
}

TEST_F(ApplyReceivedTest, TheRecorderIsCalledWithNoEngineLockHeld) {
  Core& core = E().core();
  auto held = std::make_shared<std::atomic<int>>(0);
  audit_->set_probe(testing::HeldLockProbe(
      [&core] {
        return std::vector<base::RankedMutex*>{&core.mu(), &core.clipboard->observation_mutex(),
                                               &core.content->mu(), &core.hist->mu()};
      },
      held));
  Hold("r1", "words", [](HeldReceipt& h) { h.received.history_id = "h1"; });
  auto t = Begin("r1");
  ASSERT_TRUE(t) << Text(t);
  ASSERT_TRUE(Report(*t, "applied"));
  t = Begin("r1");
  ASSERT_TRUE(t) << Text(t);
  ASSERT_TRUE(E().SetRuntimeState(ctx_, "suspended"));  // ends the ticket early
  ASSERT_TRUE(Report(*t, "failed"));
  EXPECT_EQ(audit_->calls("FinishApply").size(), 2u);
  EXPECT_EQ(held->load(), 0);
}

}  // namespace
}  // namespace zuvi::engine
