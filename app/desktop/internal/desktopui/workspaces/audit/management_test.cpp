#include "app/desktop/internal/desktopui/workspaces/audit/management.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/fake_service_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/marks.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::FakeAuditService;
using testing::Trace;

// An exporter whose answer the test gives, recording what it was asked.
class FakeExporter {
 public:
  Exporter fn() {
    return [this](const base::Context& ctx, const ExportRequest& req) -> base::Result<std::string> {
      std::unique_lock<std::mutex> l(mu_);
      calls_.push_back(req);
      deadline_ms_ = ctx.Deadline().value_or(0);
      cv_.notify_all();
      if (!ctx.Wait(l, cv_, [&] { return answer_.has_value(); })) return base::Err("cancelled");
      return *std::exchange(answer_, std::nullopt);
    };
  }
  void Answer(base::Result<std::string> r) {
    std::lock_guard<std::mutex> l(mu_);
    answer_ = std::move(r);
    cv_.notify_all();
  }
  void WaitCalls(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return calls_.size() >= n; });
  }
  std::vector<ExportRequest> calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }
  int64_t deadline_ms() {
    std::lock_guard<std::mutex> l(mu_);
    return deadline_ms_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ExportRequest> calls_;
  std::optional<base::Result<std::string>> answer_;
  int64_t deadline_ms_ = 0;
};

class AuditManagementTest : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    m = std::make_shared<AuditModel>(service);
    m->s.management.exporter = exporter.fn();
  }
  void TearDown() override {
    exporter.Answer(std::string());  // never leave the export thread waiting
    LiveFixture::TearDown();
  }
  void Loaded() {
    m->s.loaded = true;
    m->s.availability.Status = "healthy";
    m->s.availability.RetentionDays = 30;
  }
  const vadorir::ToastStore::Record* Toast(std::string_view id) {
    for (const auto& r : v().toasts.items()) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }

  std::shared_ptr<FakeAuditService> service = std::make_shared<FakeAuditService>();
  std::shared_ptr<AuditModel> m;
  FakeExporter exporter;
};

TEST_F(AuditManagementTest, StatusAndOpeners) {
  ManagementStatus st = Status(v(), m->s);
  EXPECT_TRUE(st.unavailable) << "unavailable before the first list answer";
  Loaded();
  EXPECT_FALSE(Status(v(), m->s).unavailable);
  m->s.availability.Status = "unavailable";
  EXPECT_TRUE(Status(v(), m->s).unavailable);
  Loaded();

  m->s.management.format = "csv";
  m->s.management.scope = "selected";
  OpenExport(m->s, "filtered");
  EXPECT_TRUE(m->s.management.export_open);
  EXPECT_EQ(m->s.management.format, "jsonl") << "choices reset at each opening";
  EXPECT_EQ(m->s.management.scope, "filtered");

  m->s.management.write_error = "old";
  OpenRetention(v(), m->s, 30);
  EXPECT_TRUE(m->s.management.retention_open);
  EXPECT_EQ(m->s.management.retention, "30");
  EXPECT_TRUE(m->s.management.write_error.empty());
  EXPECT_TRUE(m->s.management.DialogOpen());

  m->s.management = ManagementState{};
  live().busy = true;
  OpenRetention(v(), m->s, 30);
  OpenClear(v(), m->s);
  EXPECT_FALSE(m->s.management.DialogOpen()) << "no write dialog while another action runs";
  OpenExport(m->s, "selected");
  EXPECT_TRUE(m->s.management.export_open) << "export still opens";
  live().busy = false;
}

TEST_F(AuditManagementTest, ExportQueries) {
  m->s.nav.Value = "failed";
  m->s.search = " x ";
  m->s.selected_id = "trc_1";
  m->s.management.scope = "filtered";
  ListQuery q = ExportQuery(v(), m->s);
  EXPECT_EQ(q.Impact, "failed");
  EXPECT_EQ(q.Search, "x");
  EXPECT_EQ(q.Limit, 0);
  EXPECT_TRUE(q.Cursor.empty());
  EXPECT_TRUE(q.TraceID.empty());
  m->s.management.scope = "selected";
  q = ExportQuery(v(), m->s);
  EXPECT_EQ(q.TraceID, "trc_1");
  EXPECT_TRUE(q.Impact.empty() && q.Search.empty() && q.SinceMs == 0) << "only the trace ID";
}

TEST_F(AuditManagementTest, ExportAnswersOnItsOwnThread) {
  // The language shown comes from the service's configuration once the first load is in.
  ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  Loaded();
  ExportAudit(v(), m);
  exporter.WaitCalls(1);
  EXPECT_EQ(exporter.deadline_ms(), desktopui::testing::kStartMs + kExportTimeoutMs);
  EXPECT_EQ(exporter.calls()[0].format, "jsonl");
  EXPECT_EQ(exporter.calls()[0].dialog_title, "导出审计日志");
  ExportAudit(v(), m);  // a second export is refused while one runs
  OpenExport(m->s, "filtered");
  EXPECT_FALSE(m->s.management.export_open);
  clock.Advance(200);
  EXPECT_TRUE(Status(v(), m->s).export_busy);

  // The worker stays free while the save dialog is open.
  bool ran = false;
  ASSERT_TRUE(Enqueue(live(), [&ran](const base::Context&) -> Apply {
    return [&ran](ViewState&) { ran = true; };
  }));
  ASSERT_TRUE(PumpUntil([&] { return ran; }));

  exporter.Answer(std::string("/tmp/out.jsonl"));
  ASSERT_TRUE(PumpUntil([&] { return m->s.management.export_since == 0; }));
  const auto* ok = Toast("audit-export");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->title, "已导出审计日志");
  EXPECT_EQ(ok->options.Description, "/tmp/out.jsonl");
  EXPECT_EQ(exporter.calls().size(), 1u);

  // Cancel shows nothing; an error replaces the toast under the same key.
  v().toasts.Dismiss("audit-export");
  ExportAudit(v(), m);
  exporter.WaitCalls(2);
  exporter.Answer(std::string());
  ASSERT_TRUE(PumpUntil([&] { return m->s.management.export_since == 0; }));
  EXPECT_EQ(Toast("audit-export"), nullptr);
  ExportAudit(v(), m);
  exporter.WaitCalls(3);
  exporter.Answer(base::Err("disk full"));
  ASSERT_TRUE(PumpUntil([&] { return m->s.management.export_since == 0; }));
  ASSERT_NE(Toast("audit-export"), nullptr);
  EXPECT_EQ(Toast("audit-export")->title, "无法导出审计日志。请重试。");
  EXPECT_EQ(exporter.calls()[2].dialog_title, "导出审计日志");

  // The dialog's title is in the language shown when the export starts, not when the window
  // was built.
  live().config.config.desktop.language = "en";
  ExportAudit(v(), m);
  exporter.WaitCalls(4);
  exporter.Answer(std::string());
  ASSERT_TRUE(PumpUntil([&] { return m->s.management.export_since == 0; }));
  EXPECT_EQ(exporter.calls()[3].dialog_title, "Export Audit Log");
  EXPECT_EQ(Toast("audit-export")->options.Description, "") << "the error itself is not shown";

  m->s.management.exporter = nullptr;
  ExportAudit(v(), m);
  EXPECT_EQ(m->s.management.export_since, 0) << "no exporter, no export";
}

TEST_F(AuditManagementTest, AnExportOutlivedByTheLiveModelIsDropped) {
  Loaded();
  ExportAudit(v(), m);
  exporter.WaitCalls(1);
  desk->Close();  // cancels the export's context; the answer has nowhere to go
  EXPECT_NE(m->s.management.export_since, 0);
  EXPECT_EQ(Toast("audit-export"), nullptr);
}

TEST_F(AuditManagementTest, RetentionWrites) {
  Loaded();
  OpenRetention(v(), m->s, 30);
  for (const char* bad : {"", "14", "7x", "-7"}) {
    m->s.management.retention = bad;
    SaveRetention(v(), m);
    EXPECT_EQ(m->s.management.write_since, 0) << bad;
  }
  service->FailWrites(true);
  m->s.management.retention = "90";
  SaveRetention(v(), m);
  EXPECT_NE(m->s.management.write_since, 0);
  SaveRetention(v(), m);  // one write at a time
  ASSERT_TRUE(PumpUntil([&] { return m->s.management.write_since == 0; }));
  EXPECT_EQ(m->s.management.write_error, "无法保存审计日志保留期。请重试。");
  EXPECT_TRUE(m->s.management.retention_open) << "a failure keeps the dialog open";
  EXPECT_EQ(m->s.availability.RetentionDays, 30);

  service->FailWrites(false);
  uint64_t revision = m->s.read_revision;
  SaveRetention(v(), m);
  EXPECT_TRUE(m->s.management.write_error.empty());
  ASSERT_TRUE(PumpUntil([&] { return m->s.management.write_since == 0; }));
  EXPECT_EQ(service->retention_calls(), (std::vector<int64_t>{90, 90}));
  EXPECT_EQ(m->s.availability.RetentionDays, 90);
  EXPECT_FALSE(m->s.management.retention_open);
  EXPECT_EQ(m->s.read_revision, revision + 1) << "reads in flight are stale";
  EXPECT_TRUE(audit::Marks(v()).dirty);
}

TEST_F(AuditManagementTest, ClearShowsTheReceiptAtOnce) {
  struct Case {
    std::string nav, search;
    bool receipt_listed;
  };
  for (const Case& c : {Case{"all", "", true}, Case{"system", "  ", true},
                        Case{"failed", "", false}, Case{"all", "x", false}}) {
    m->s = WorkspaceState{};
    Loaded();
    m->s.nav.Value = c.nav;
    m->s.search = c.search;
    m->s.traces = {Trace("old")};
    m->s.availability.Gaps.push_back({});
    m->s.availability.DroppedCount = 4;
    m->s.return_trace_id = "x";
    SelectTrace(m->s, "old");
    TraceDetail receipt;
    receipt.Trace = Trace("trc_receipt");
    receipt.Trace.Kind = "system";
    receipt.Trace.EntryType = "audit.cleared";
    service->SetReceipt(receipt);
    OpenClear(v(), m->s);
    ClearAudit(v(), m);
    ASSERT_TRUE(PumpUntil([&] { return m->s.management.write_since == 0; }));
    EXPECT_FALSE(m->s.management.clear_open) << c.nav;
    EXPECT_TRUE(m->s.availability.Gaps.empty());
    EXPECT_EQ(m->s.availability.DroppedCount, 0);
    EXPECT_TRUE(m->s.return_trace_id.empty());
    if (c.receipt_listed) {
      ASSERT_EQ(m->s.traces.size(), 1u) << c.nav;
      EXPECT_EQ(m->s.selected_id, "trc_receipt");
      ASSERT_TRUE(m->s.detail.has_value());
      EXPECT_EQ(m->s.detail_loaded_id, "trc_receipt");
      EXPECT_TRUE(m->s.detail_cache.contains("trc_receipt"));
    } else {
      EXPECT_TRUE(m->s.traces.empty()) << c.nav << c.search;
      EXPECT_TRUE(m->s.selected_id.empty());
    }
    ASSERT_NE(Toast("audit-clear"), nullptr);
    EXPECT_TRUE(audit::Marks(v()).dirty);
  }
}

}  // namespace
}  // namespace zuvi::desktopui::audit
