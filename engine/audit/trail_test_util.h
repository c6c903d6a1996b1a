// A trail over a real audit store in a temporary directory, with a manual clock, and helpers that
// read back what the hooks wrote.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "engine/audit/trail.h"
#include "engine/content/content_store.h"
#include "engine/engine_test_util.h"

namespace zuvi::engine::audittrail::testing {

class TrailTest : public ::testing::Test {
 public:
  void SetUp() override { Reopen(); }
  void TearDown() override {
    if (trail_) (void)trail_->Close();
  }
  void Reopen(AuditOptions o = {}) {
    if (trail_) (void)trail_->Close();
    trail_.reset();
    auto t = Trail::Open(dir_.path(), o, [this] { ++changes_; }, clock_);
    ASSERT_TRUE(t) << t.error().message();
    trail_ = std::move(*t);
  }
  Trail& T() { return *trail_; }
  uint64_t Gen() const { return trail_->Generation(); }

  // The bare ID of a "@trace:<gen>:<id>" reference.
  static std::string IdOf(std::string_view ref) {
    const size_t colon = ref.rfind(':');
    return std::string(colon == std::string_view::npos ? ref : ref.substr(colon + 1));
  }
  // The trace behind ref (a reference or a bare ID) once everything queued is written.
  AuditTraceDetail Detail(std::string_view ref) {
    EXPECT_TRUE(trail_->Flush(ctx_));
    auto got = trail_->GetTrace(ctx_, IdOf(ref));
    EXPECT_TRUE(got);
    EXPECT_TRUE(got && got->has_value()) << "no trace " << ref;
    return got && *got ? **got : AuditTraceDetail{};
  }
  // The trace that carries a history item.
  AuditTraceDetail HistoryDetail(std::string_view history_id) {
    EXPECT_TRUE(trail_->Flush(ctx_));
    auto [id, found] = trail_->store().FindTraceByHistoryID(ctx_, history_id);
    EXPECT_TRUE(found) << "no trace of " << history_id;
    return Detail(id);
  }
  std::vector<AuditTraceSummary> All(AuditListQuery q = {}) {
    EXPECT_TRUE(trail_->Flush(ctx_));
    if (q.limit == 0) q.limit = 200;
    auto [page, st] = trail_->ListTraces(ctx_, q);
    EXPECT_TRUE(st);
    return page.Traces;
  }
  static std::vector<std::string> Types(const AuditTraceDetail& d) {
    std::vector<std::string> out;
    for (const auto& s : d.Steps) out.push_back(s.Type + ":" + s.Status);
    return out;
  }
  static std::string Stages(const audit::StageSummary& s) {
    return s.Capture + " " + s.Processing + " " + s.Commit + " " + s.Sync + " " + s.Use + " " +
           s.End;
  }

  // Content of parts (kind, mime, size).
  static std::shared_ptr<ContentObj> Content(
      std::vector<std::tuple<std::string, std::string, int64_t>> parts) {
    auto c = std::make_shared<ContentObj>();
    for (auto& [kind, mime, size] : parts) {
      PartRec p;
      p.desc.kind = kind;
      p.desc.mime = mime;
      p.desc.size = size;
      c->parts.push_back(std::move(p));
    }
    return c;
  }
  static std::shared_ptr<ContentObj> Text(int64_t size = 5) {
    return Content({{"representation", "text/plain", size}});
  }

  base::Context ctx_ = base::Context::Background();
  base::ManualClock clock_;
  engine::testing::TempDir dir_;
  std::atomic<int> changes_{0};
  std::unique_ptr<Trail> trail_;
};

}  // namespace zuvi::engine::audittrail::testing
