// The audit routes over the socket, through the desktop's client: traces of copies listed,
// paged, filtered and read, the export accepted only with its completion trailer, clearing,
// retention and blocked-capture reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/io.h"
#include "base/json.h"
#include "engine/audit_neighbour.h"
#include "internal/localapi/errors.h"

namespace zuvi::daemon {
namespace {

class AuditRoutesTest : public testing::ServiceTest {
 protected:
  // Stores text as a new local item; the item's ID.
  std::string Store(std::string_view text) {
    return StoreText(text);
  }
  // Stores text as a new local item and waits until its trace is complete; the item's ID. The
  // item's enrichment ends its trace after the commit: waited for, so that a later item's trace
  // is the one updated last and a clear finds nothing still to come.
  std::string Copy(std::string_view text) {
    const std::string id = Store(text);
    auto [wait, cancel] = base::WithTimeout(ctx_, 30'000);
    while (!Enriched(id) && wait.SleepFor(5)) {
    }
    EXPECT_TRUE(Enriched(id)) << id;
    return id;
  }
  // Whether the item's trace records its enrichment's end, once the trail has what was sent.
  bool Enriched(const std::string& history_id) {
    if (!svc_->engine().FlushAudit(ctx_)) return false;
    api::AuditQuery q;
    q.history_id = history_id;
    auto list = client_.ListAuditTraces(ctx_, q);
    if (!list.ok()) return false;
    auto page = base::json::Unmarshal<engine::AuditListResult>(list->ToJson());
    if (!page || page->Traces.size() != 1) return false;
    auto detail = client_.GetAuditTrace(ctx_, page->Traces[0].TraceID);
    if (!detail.ok()) return false;
    auto d = base::json::Unmarshal<engine::AuditTraceDetail>(detail->ToJson());
    if (!d) return false;
    for (const auto& step : d->Steps) {
      if (step.Type == "enrich.completed") return true;
    }
    return false;
  }

  engine::AuditListResult List(const api::AuditQuery& q) {
    auto r = client_.ListAuditTraces(ctx_, q);
    EXPECT_TRUE(r.ok()) << r.error().message();
    auto page = base::json::Unmarshal<engine::AuditListResult>(r->ToJson());
    EXPECT_TRUE(page) << page.error().message();
    return page ? *page : engine::AuditListResult{};
  }

  std::string Reason(std::string_view method, std::string target, std::string body) {
    return api::ReasonOf(
        client_.DoWithStatus(ctx_, method, std::move(target), std::move(body), nullptr, 200));
  }
};

TEST_F(AuditRoutesTest, TracesAreListedPagedFilteredAndRead) {
  const std::string first = Copy("first text");
  const std::string second = Copy("second text");

  engine::AuditListResult all = List({});
  ASSERT_EQ(all.Traces.size(), 2u);
  EXPECT_EQ(all.Availability.Status, "healthy");

  // Pages of one, newest first, following the cursor to the end.
  api::AuditQuery paged;
  paged.limit = 1;
  engine::AuditListResult p1 = List(paged);
  ASSERT_EQ(p1.Traces.size(), 1u);
  EXPECT_EQ(p1.Traces[0].HistoryID, second);
  ASSERT_FALSE(p1.NextCursor.empty());
  paged.cursor = p1.NextCursor;
  engine::AuditListResult p2 = List(paged);
  ASSERT_EQ(p2.Traces.size(), 1u);
  EXPECT_EQ(p2.Traces[0].HistoryID, first);

  api::AuditQuery by_item;
  by_item.history_id = first;
  engine::AuditListResult one = List(by_item);
  ASSERT_EQ(one.Traces.size(), 1u);

  auto detail = client_.GetAuditTrace(ctx_, one.Traces[0].TraceID);
  ASSERT_TRUE(detail.ok()) << detail.error().message();
  auto d = base::json::Unmarshal<engine::AuditTraceDetail>(detail->ToJson());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->Trace.TraceID, one.Traces[0].TraceID);
  EXPECT_EQ(d->Trace.HistoryID, first);
  EXPECT_FALSE(d->Steps.empty());

  auto missing = client_.GetAuditTrace(ctx_, "trc_nothing/here");
  EXPECT_EQ(api::ReasonOf(missing.status), "not_found");
}

// Malformed numbers and ranges are refused; a page larger than the trail serves is cut, not
// refused.
TEST_F(AuditRoutesTest, QueriesAreChecked) {
  EXPECT_TRUE(
      client_.DoWithStatus(ctx_, "GET", "/v1/audit/traces?limit=500", std::nullopt, nullptr, 200));
  const char* bad[] = {
      "/v1/audit/traces?since_ms=-1",
      "/v1/audit/traces?limit=x",
      "/v1/audit/traces?since_ms=20&until_ms=10",
  };
  for (const char* target : bad) {
    EXPECT_EQ(api::ReasonOf(client_.DoWithStatus(ctx_, "GET", target, std::nullopt, nullptr, 200)),
              "invalid_argument")
        << target;
  }
}

TEST_F(AuditRoutesTest, ExportIsAcceptedWithItsTrailer) {
  const std::string first = Copy("exported one");
  Copy("exported two");

  base::StringWriter jsonl;
  ASSERT_TRUE(client_.ExportAudit(ctx_, "jsonl", &jsonl, {}));
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = jsonl.str().find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(jsonl.str().substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 2u) << jsonl.str();
  for (const std::string& line : lines) {
    EXPECT_TRUE(base::json::Unmarshal<engine::AuditTraceDetail>(line)) << line;
  }

  // The filters of the trace list apply; CSV begins with its header row.
  api::AuditQuery q;
  q.history_id = first;
  base::StringWriter csv;
  ASSERT_TRUE(client_.ExportAudit(ctx_, "csv", &csv, q));
  EXPECT_TRUE(csv.str().starts_with("trace_id,kind,origin,created_ms,updated_ms,impact,"))
      << csv.str();
  EXPECT_EQ(std::count(csv.str().begin(), csv.str().end(), '\n'), 2) << csv.str();

  // Nothing matching is still a complete export.
  q.history_id = "no-such-item";
  base::StringWriter none;
  ASSERT_TRUE(client_.ExportAudit(ctx_, "jsonl", &none, q));
  EXPECT_EQ(none.str(), "");
}

TEST_F(AuditRoutesTest, ExportRequestsAreChecked) {
  EXPECT_EQ(Reason("POST", "/v1/audit/export", R"({"format":"xml"})"), "invalid_argument");
  EXPECT_EQ(Reason("POST", "/v1/audit/export", "not json"), "invalid_argument");
  EXPECT_EQ(Reason("POST", "/v1/audit/export?until_ms=5&since_ms=9", R"({"format":"csv"})"),
            "invalid_argument");
}

TEST_F(AuditRoutesTest, ClearLeavesOnlyItsReceipt) {
  Copy("to be cleared");
  auto receipt = client_.ClearAudit(ctx_);
  ASSERT_TRUE(receipt.ok()) << receipt.error().message();
  auto d = base::json::Unmarshal<engine::AuditTraceDetail>(receipt->ToJson());
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE(svc_->engine().FlushAudit(ctx_));
  engine::AuditListResult after = List({});
  ASSERT_EQ(after.Traces.size(), 1u);
  EXPECT_EQ(after.Traces[0].TraceID, d->Trace.TraceID);
}

TEST_F(AuditRoutesTest, RetentionTakesTheOfferedDaysOnly) {
  for (int64_t days : {7, 30, 90}) EXPECT_TRUE(client_.SetAuditRetention(ctx_, days)) << days;
  ASSERT_TRUE(svc_->engine().FlushAudit(ctx_));
  EXPECT_EQ(List({}).Availability.RetentionDays, 90);
  for (int64_t days : {0, 14, -7}) {
    EXPECT_EQ(api::ReasonOf(client_.SetAuditRetention(ctx_, days)), "invalid_argument") << days;
  }
  EXPECT_EQ(Reason("PUT", "/v1/audit/retention", R"({"days":"30"})"), "invalid_argument");
}

TEST_F(AuditRoutesTest, ABlockedCaptureGetsATraceOfItsOwn) {
  auto id = client_.RecordCaptureBlock(ctx_, std::nullopt, "concealed", "", 0);
  ASSERT_TRUE(id.ok()) << id.error().message();
  ASSERT_FALSE(id->empty());
  ASSERT_TRUE(svc_->engine().FlushAudit(ctx_));
  auto detail = client_.GetAuditTrace(ctx_, *id);
  ASSERT_TRUE(detail.ok()) << detail.error().message();
  auto d = base::json::Unmarshal<engine::AuditTraceDetail>(detail->ToJson());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->Trace.EntryType, "capture_block");
  EXPECT_EQ(d->Trace.PrimaryReason, "concealed_type");

  EXPECT_EQ(Reason("POST", "/v1/audit/capture-block", R"({"at_ms":-5})"), "invalid_argument");
}

// A profile whose audit store cannot be opened: the service runs without a trail, and the audit
// routes say the trail is unavailable instead of answering as if they had recorded.
class NoAuditTrailTest : public AuditRoutesTest {
 protected:
  void PrepareProfile(const std::string& state_dir) override {
    std::filesystem::create_directories(state_dir + "/audit-catalog.sqlite/blocked");
  }
};

TEST_F(NoAuditTrailTest, AuditRoutesAnswerUnavailable) {
  // The list is a page with the trail's health, which says so.
  engine::AuditListResult page = List({});
  EXPECT_TRUE(page.Traces.empty());
  EXPECT_EQ(page.Availability.Status, "unavailable");
  EXPECT_EQ(api::ReasonOf(client_.ClearAudit(ctx_).status), "unavailable");
  EXPECT_EQ(api::ReasonOf(client_.SetAuditRetention(ctx_, 30)), "unavailable");
  auto block = client_.RecordCaptureBlock(ctx_, std::nullopt, "concealed", "", 0);
  EXPECT_EQ(api::ReasonOf(block.status), "unavailable");
  EXPECT_EQ(block.value, "");
  base::StringWriter w;
  EXPECT_EQ(api::ReasonOf(client_.ExportAudit(ctx_, "jsonl", &w, {})), "unavailable");
  EXPECT_EQ(w.str(), "");
  // History keeps working without the trail.
  EXPECT_FALSE(Store("still stored").empty());
}

}  // namespace
}  // namespace zuvi::daemon
