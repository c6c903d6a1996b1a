#include "engine/v1import/run.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <functional>
#include <optional>
#include <tuple>

#include "base/clock.h"
#include "base/fs.h"
#include "engine/core/error.h"
#include "internal/store/power_cut_test_util.h"
#include "internal/v1migration/directories.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/v1migration_test_util.h"

namespace zuvi::v1migration {
namespace {

namespace fx = v1fixture;
using testing::Pass;
using testing::StoreReader;
using testing::TempDir;

// Puts faults between the run and a real engine.
class FaultTarget final : public Target {
 public:
  FaultTarget(std::unique_ptr<Target> inner, std::function<base::Status(int)> import_fault)
      : inner_(std::move(inner)), fault_(std::move(import_fault)) {}
  base::Result<std::optional<std::string>> LookupHistoryImport(const base::Context& ctx,
                                                               std::string_view s,
                                                               std::string_view r) override {
    return inner_->LookupHistoryImport(ctx, s, r);
  }
  base::Result<engine::HistoryImportResult> ImportHistory(
      const base::Context& ctx, const engine::HistoryImportRequest& req) override {
    if (fault_) ZUVI_RETURN_IF_ERROR(fault_(++imports_));
    return inner_->ImportHistory(ctx, req);
  }
  base::Status ImportHistoryTags(const base::Context& ctx,
                                 const std::vector<std::string>& tags) override {
    return inner_->ImportHistoryTags(ctx, tags);
  }
  base::Result<engine::HistoryItem> GetItem(const base::Context& ctx,
                                            std::string_view id) override {
    return inner_->GetItem(ctx, id);
  }
  base::Result<engine::HistoryItem> UpdateItem(const base::Context& ctx,
                                               const engine::UpdateItemRequest& req) override {
    return inner_->UpdateItem(ctx, req);
  }
  base::Result<engine::ContentHandle> RetainHistoryContent(const base::Context& ctx,
                                                           std::string_view id) override {
    return inner_->RetainHistoryContent(ctx, id);
  }
  base::Result<std::unique_ptr<base::Reader>> ReadContent(const base::Context& ctx,
                                                          std::string_view l,
                                                          std::string_view p) override {
    return inner_->ReadContent(ctx, l, p);
  }
  base::Status ReleaseContent(const base::Context& ctx, std::string_view l) override {
    return inner_->ReleaseContent(ctx, l);
  }
  base::Status Close(const base::Context& ctx) override { return inner_->Close(ctx); }

 private:
  std::unique_ptr<Target> inner_;
  std::function<base::Status(int)> fault_;
  int imports_ = 0;
};

fx::Entry Text(std::string id, std::string text, int64_t created) {
  fx::Entry e;
  e.id = std::move(id);
  e.created_ms = created;
  e.active_ms = created + 5;
  e.reps = {{.mime = "text/plain", .data = fx::B(text)}};
  return e;
}

class RunTest : public ::testing::Test {
 protected:
  fx::Fixture Mixed(fx::Layout layout) {
    fx::Fixture f;
    f.layout = layout;
    f.tags = {{"t1", "work"}};
    fx::Entry a = Text("a", "first", 1000);
    a.tag_ids = {"t1"};
    a.favorite = true;
    fx::Entry img;
    img.id = "img";
    img.created_ms = img.active_ms = 2000;
    img.reps = {{.mime = "text/html", .data = fx::B("<b>x</b>"), .in_blob = true},
                {.mime = "text/plain", .data = fx::B("x")}};
    fx::Entry folder;
    folder.id = "folder";
    folder.category = "file";
    folder.created_ms = folder.active_ms = 3000;
    folder.files = {{.original = "/p/Photos", .root = "Photos", .directory = true},
                    {.original = "/p/Photos/a.jpg",
                     .root = "Photos",
                     .relative = "a.jpg",
                     .blob = fx::B("jpeg bytes")},
                    {.original = "/p/readme.txt", .blob = fx::B("read me")}};
    fx::Entry gone = Text("gone", "deleted", 1500);
    gone.deleted = true;
    f.entries = {a, img, folder, gone};
    return f;
  }

  std::unique_ptr<Source> OpenSource(const fx::Fixture& f) {
    auto w = fx::Write(f, dir_.path() + "/src" + std::to_string(++n_));
    EXPECT_TRUE(w) << (w ? "" : w.error().message());
    auto src = Source::Open(ctx_, w->root, "s", Pass(f.passphrase), StoreReader(*w));
    EXPECT_TRUE(src) << (src ? "" : src.error().message());
    return src ? std::move(*src) : nullptr;
  }

  base::Status RunOn(Source& src, Report& report, RunOptions options = {}) {
    return v1migration::Run(ctx_, src, target_, options, report);
  }

  TempDir dir_;
  int n_ = 0;
  std::string target_ = dir_.path() + "/profile/data";
  base::Context ctx_ = base::Context::Background();
};

TEST_F(RunTest, ImportsAndVerifiesBothLayouts) {
  for (fx::Layout layout : {fx::Layout::kEarlier, fx::Layout::kV3}) {
    SCOPED_TRACE(layout == fx::Layout::kV3 ? "v3" : "earlier");
    target_ = dir_.path() + "/profile" + std::to_string(n_) + "/data";
    auto src = OpenSource(Mixed(layout));
    ASSERT_TRUE(src);
    std::vector<Progress> progress;
    RunOptions o;
    o.progress = [&](const Progress& p) { progress.push_back(p); };
    Report r;
    auto st = RunOn(*src, r, o);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(r.status, "complete");
    EXPECT_EQ(r.total, 3);
    EXPECT_EQ(r.imported, 3);
    EXPECT_EQ(r.verified, 3);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.tags, 1);
    ASSERT_EQ(progress.size(), 6u);
    // Every record also carries what the retention does with old entries (their own case).
    auto counts = [](const Progress& p) { return std::tuple(p.stage, p.processed, p.total); };
    EXPECT_EQ(counts(progress[0]), std::tuple("import", 1, 3));
    EXPECT_EQ(counts(progress[3]), std::tuple("verify", 1, 3));
    EXPECT_EQ(progress[3].older_than_retention, r.older_than_retention);

    // A second run finds everything imported and verifies it again.
    Report again;
    ASSERT_TRUE(RunOn(*src, again));
    EXPECT_EQ(again.status, "complete");
    EXPECT_EQ(again.skipped, 3);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.verified, 3);
  }
}

// Entries the history retention would take at the service's first start are counted before the
// import writes; a configuration without a retention of its own gets no time limit, so they stay.
TEST_F(RunTest, EntriesOlderThanTheRetentionAreCountedAndKept) {
  base::ManualClock clock(1'800'000'000'000);
  constexpr int64_t kDay = 86'400'000;
  const int64_t now = clock.Now();
  fx::Fixture f;
  f.entries = {Text("a", "400 days", now - 400 * kDay), Text("b", "180 days", now - 180 * kDay),
               Text("c", "179 days", now - 179 * kDay), Text("d", "today", now)};
  struct Case {
    const char* name;
    std::string config;  // empty: no config.toml
    bool dry_run;
    int64_t days, older;
    bool lifted;
    std::string retention_after;  // history.retention_days in the file afterwards ("": none)
  } cases[] = {
      {"no file", "", false, 180, 2, true, "0"},
      {"template without the key", "[history]\nmax_items = 0\n", false, 180, 2, true, "0"},
      {"dry run", "", true, 180, 2, true, ""},
      {"the user's own retention", "[history]\nretention_days = 300\n", false, 300, 1, false,
       "300"},
      {"clean-up off", "[history]\nauto_cleanup = false\n", false, 0, 0, false, ""},
      {"no time limit", "[history]\nretention_days = 0\n", false, 0, 0, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target_ = dir_.path() + "/profile" + std::to_string(n_) + "/data";
    if (!c.config.empty()) {
      ASSERT_TRUE(base::MkdirAll(target_));
      ASSERT_TRUE(base::AtomicReplace(target_ + "/config.toml", c.config));
    }
    auto src = OpenSource(f);
    ASSERT_TRUE(src);
    // The count is there for the first progress report, before any entry is imported, and the
    // report carries it to whoever shows the progress.
    Report r;
    int64_t older_at_first_progress = -1;
    std::optional<Progress> first;
    RunOptions o;
    o.dry_run = c.dry_run;
    o.clock = &clock;
    o.progress = [&](const Progress& p) {
      if (older_at_first_progress < 0) older_at_first_progress = r.older_than_retention;
      if (!first) first = p;
    };
    ASSERT_TRUE(RunOn(*src, r, o));
    EXPECT_EQ(r.status, c.dry_run ? "ready" : "complete");
    EXPECT_EQ(r.retention_days, c.days);
    EXPECT_EQ(r.older_than_retention, c.older);
    EXPECT_EQ(older_at_first_progress, c.older);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->processed, 1);
    EXPECT_EQ(first->older_than_retention, c.older);
    EXPECT_EQ(first->retention_days, c.days);
    EXPECT_EQ(first->retention_lifted, c.lifted);
    EXPECT_EQ(r.retention_lifted, c.lifted);
    auto text = base::ReadFile(target_ + "/config.toml", 1 << 20);
    if (c.retention_after.empty() && c.config.empty()) {
      EXPECT_FALSE(text) << "a dry run writes no configuration";
      continue;
    }
    ASSERT_TRUE(text);
    auto doc = toml::parse(*text);
    auto days = doc["history"]["retention_days"].value<int64_t>();
    EXPECT_EQ(days ? std::to_string(*days) : "", c.retention_after) << *text;
  }
}

TEST_F(RunTest, DryRunWritesNothing) {
  auto src = OpenSource(Mixed(fx::Layout::kEarlier));
  ASSERT_TRUE(src);
  Report r;
  RunOptions o;
  o.dry_run = true;
  ASSERT_TRUE(RunOn(*src, r, o));
  EXPECT_EQ(r.status, "ready");
  EXPECT_EQ(r.recoverable, 3);
  EXPECT_EQ(r.imported, 0);
  EXPECT_FALSE(base::Stat(target_));
}

TEST_F(RunTest, EmptySourceCompletes) {
  fx::Fixture f;
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  Report r;
  ASSERT_TRUE(RunOn(*src, r));
  EXPECT_EQ(r.status, "complete");
  EXPECT_EQ(r.total, 0);
}

TEST_F(RunTest, UnreadableRecordsMakeItPartial) {
  fx::Fixture f;
  f.entries = {Text("ok", "fine", 1000), Text("bad", "x", 2000)};
  f.entries[1].reps[0].corrupt = true;
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  Report r;
  ASSERT_TRUE(RunOn(*src, r));
  EXPECT_EQ(r.status, "partial");
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.missing_parts, 1);
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.verified, 1);
}

TEST_F(RunTest, UnavailableEngineStopsTheRun) {
  fx::Fixture f;
  f.entries = {Text("a", "1", 1000), Text("b", "2", 2000), Text("c", "3", 3000)};
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  RunOptions o;
  o.open_target = [](const base::Context& ctx,
                     const std::string& dir) -> base::Result<std::unique_ptr<Target>> {
    ZUVI_ASSIGN_OR_RETURN(auto inner, OpenEngineTarget(ctx, dir));
    return std::unique_ptr<Target>(new FaultTarget(std::move(inner), [](int n) -> base::Status {
      if (n == 2) return base::Err(engine::NewErr(engine::codes::kUnavailable, "disk gone"));
      return {};
    }));
  };
  Report r;
  auto st = RunOn(*src, r, o);
  ASSERT_FALSE(st);
  EXPECT_EQ(engine::ErrorOf(st.error()).code, "unavailable");
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.imported, 1);
  // The next run without the fault skips what was stored and imports the rest.
  Report next;
  ASSERT_TRUE(RunOn(*src, next));
  EXPECT_EQ(next.skipped, 1);
  EXPECT_EQ(next.imported, 2);
  EXPECT_EQ(next.status, "complete");
}

TEST_F(RunTest, WhatAStoppedRunImportedStaysForTheNextRun) {
  // Enough records that a stop falls between the imports that wait for the disk.
  constexpr int kRecords = 140;
  fx::Fixture f;
  for (int i = 0; i < kRecords; ++i) {
    f.entries.push_back(Text("r" + std::to_string(i), "text " + std::to_string(i), 1000 + i));
  }
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  for (int stop_at : {2, 65, 66, 129}) {
    SCOPED_TRACE(stop_at);
    target_ = dir_.path() + "/stop" + std::to_string(stop_at) + "/data";
    RunOptions o;
    o.open_target = [stop_at](const base::Context& ctx,
                              const std::string& dir) -> base::Result<std::unique_ptr<Target>> {
      ZUVI_ASSIGN_OR_RETURN(auto inner, OpenEngineTarget(ctx, dir));
      return std::unique_ptr<Target>(
          new FaultTarget(std::move(inner), [stop_at](int n) -> base::Status {
            if (n == stop_at) return base::Err(engine::NewErr(engine::codes::kUnavailable, "gone"));
            return {};
          }));
    };
    Report r;
    auto st = RunOn(*src, r, o);
    ASSERT_FALSE(st);
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.imported, stop_at - 1);
    {
      // A fresh engine finds every record the stopped run imported, and no other.
      auto e = OpenEngineTarget(ctx_, target_);
      ASSERT_TRUE(e) << e.error().message();
      int found = 0;
      for (const fx::Entry& entry : f.entries) {
        auto id = (*e)->LookupHistoryImport(ctx_, src->ID(), entry.id);
        ASSERT_TRUE(id);
        if (*id) ++found;
      }
      EXPECT_EQ(found, stop_at - 1);
      ASSERT_TRUE((*e)->Close(ctx_));
    }
    Report next;
    ASSERT_TRUE(RunOn(*src, next));
    EXPECT_EQ(next.status, "complete");
    EXPECT_EQ(next.skipped, stop_at - 1);
    EXPECT_EQ(next.imported, kRecords - (stop_at - 1));
    EXPECT_EQ(next.verified, kRecords);
  }
}

TEST_F(RunTest, APowerCutLosesNoRecordTheRunReportedImported) {
  constexpr int kRecords = 140;
  constexpr int kStopAt = 100;  // after the 64th import, the first that waits for the disk
  fx::Fixture f;
  for (int i = 0; i < kRecords; ++i) {
    f.entries.push_back(Text("r" + std::to_string(i), "text " + std::to_string(i), 1000 + i));
  }
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  store::testing::PowerCutFS fs;  // outlives every engine below
  const auto found_in = [&](const std::string& dir) {
    auto e = OpenEngineTarget(ctx_, dir);
    EXPECT_TRUE(e) << e.error().message();
    if (!e) return -1;
    int found = 0;
    for (const fx::Entry& entry : f.entries) {
      auto id = (*e)->LookupHistoryImport(ctx_, src->ID(), entry.id);
      EXPECT_TRUE(id);
      if (id && *id) ++found;
    }
    EXPECT_TRUE((*e)->Close(ctx_));
    return found;
  };
  // A copy as a power cut would leave it finishes in one rerun: what it holds is skipped and
  // verified, the rest imported.
  const auto rerun_completes = [&](const std::string& dir, int found) {
    target_ = dir;
    Report next;
    auto st = RunOn(*src, next);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(next.status, "complete");
    EXPECT_EQ(next.skipped, found);
    EXPECT_EQ(next.imported, kRecords - found);
    EXPECT_EQ(next.verified, kRecords);
  };

  const std::string stopped = dir_.path() + "/stopped/data";
  const std::string during = dir_.path() + "/cut-during";
  target_ = stopped;
  RunOptions o;
  o.open_target = [&](const base::Context& ctx,
                      const std::string& dir) -> base::Result<std::unique_ptr<Target>> {
    ZUVI_ASSIGN_OR_RETURN(auto inner, OpenEngineTarget(ctx, dir));
    return std::unique_ptr<Target>(
        new FaultTarget(std::move(inner), [&, dir](int n) -> base::Status {
          if (n != kStopAt) return {};
          // The power goes while the run still has its engine open.
          EXPECT_TRUE(fs.CutPower(dir, during));
          return base::Err(engine::NewErr(engine::codes::kUnavailable, "gone"));
        }));
  };
  Report r;
  ASSERT_FALSE(RunOn(*src, r, o));
  EXPECT_EQ(r.imported, kStopAt - 1);

  {
    // Cut during the run: the imports up to the one that waited for the disk survive, each
    // with its item; the run reported nothing yet.
    SCOPED_TRACE("cut during the run");
    const int found = found_in(during);
    EXPECT_GE(found, 64);
    EXPECT_LE(found, kStopAt - 1);
    rerun_completes(during, found);
  }
  {
    // Cut once the stopped run reported: every record it counted as imported survives.
    SCOPED_TRACE("cut after the stopped run");
    const std::string after = dir_.path() + "/cut-after";
    ASSERT_TRUE(fs.CutPower(stopped, after));
    EXPECT_EQ(found_in(after), kStopAt - 1);
    rerun_completes(after, kStopAt - 1);
  }
  {
    SCOPED_TRACE("cut after a complete run");
    const std::string after = dir_.path() + "/cut-complete";
    ASSERT_TRUE(fs.CutPower(target_, after));
    EXPECT_EQ(found_in(after), kRecords);
  }
  {
    // A run whose imports cannot reach the disk before it closes its engine fails rather than
    // report them; its rerun (the system stayed up) finds them all.
    SCOPED_TRACE("flushes failing at the end");
    target_ = dir_.path() + "/unflushed/data";
    RunOptions failing;
    failing.open_target = [&](const base::Context& ctx,
                              const std::string& dir) -> base::Result<std::unique_ptr<Target>> {
      ZUVI_ASSIGN_OR_RETURN(auto inner, OpenEngineTarget(ctx, dir));
      return std::unique_ptr<Target>(new FaultTarget(std::move(inner), [&](int n) -> base::Status {
        if (n == kRecords) fs.FailFlushes(true);
        return {};
      }));
    };
    Report unflushed;
    auto st = RunOn(*src, unflushed, failing);
    fs.FailFlushes(false);
    EXPECT_FALSE(st);
    EXPECT_NE(unflushed.status, "complete");
    rerun_completes(target_, kRecords);
  }
  {
    // So does a stopped run: its error names the failed close beside the fault that stopped it.
    SCOPED_TRACE("flushes failing when the run stops");
    target_ = dir_.path() + "/stopped-unflushed/data";
    RunOptions failing;
    failing.open_target = [&](const base::Context& ctx,
                              const std::string& dir) -> base::Result<std::unique_ptr<Target>> {
      ZUVI_ASSIGN_OR_RETURN(auto inner, OpenEngineTarget(ctx, dir));
      return std::unique_ptr<Target>(new FaultTarget(std::move(inner), [&](int n) -> base::Status {
        if (n != kStopAt) return {};
        fs.FailFlushes(true);
        return base::Err(engine::NewErr(engine::codes::kUnavailable, "gone"));
      }));
    };
    Report stopped_report;
    auto st = RunOn(*src, stopped_report, failing);
    fs.FailFlushes(false);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("gone"), std::string::npos) << st.error().message();
    EXPECT_NE(st.error().message().find("storage closure"), std::string::npos)
        << st.error().message();
    rerun_completes(target_, kStopAt - 1);
  }
}

TEST_F(RunTest, OtherImportErrorsAreCounted) {
  fx::Fixture f;
  f.entries = {Text("a", "1", 1000), Text("b", "2", 2000)};
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  RunOptions o;
  o.open_target = [](const base::Context& ctx,
                     const std::string& dir) -> base::Result<std::unique_ptr<Target>> {
    ZUVI_ASSIGN_OR_RETURN(auto inner, OpenEngineTarget(ctx, dir));
    return std::unique_ptr<Target>(new FaultTarget(std::move(inner), [](int n) -> base::Status {
      if (n == 1) return base::Err(engine::NewErr(engine::codes::kInvalidArgument, "bad"));
      return {};
    }));
  };
  Report r;
  ASSERT_TRUE(RunOn(*src, r, o));
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.status, "partial");
}

TEST_F(RunTest, CancelledDuringTheWalk) {
  fx::Fixture f;
  f.entries = {Text("a", "1", 1000), Text("b", "2", 2000)};
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  auto [ctx, cancel] = base::WithCancel(ctx_);
  RunOptions o;
  o.progress = [cancel = cancel](const Progress& p) {
    if (p.stage == "import" && p.processed == 2) cancel();
  };
  Report r;
  auto st = v1migration::Run(ctx, *src, target_, o, r);
  ASSERT_FALSE(st);
  EXPECT_EQ(r.status, "cancelled");
}

TEST_F(RunTest, TargetInsideTheSourceIsRefused) {
  fx::Fixture f;
  f.entries = {Text("a", "1", 1000)};
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  Report r;
  auto st = v1migration::Run(ctx_, *src, src->root() + "/inner", {}, r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrNotSeparate));
  EXPECT_EQ(r.status, "failed");
}

TEST_F(RunTest, DeletedItemAndTagRepair) {
  fx::Fixture f;
  f.tags = {{"t1", "work"}};
  f.entries = {Text("a", "1", 1000), Text("b", "2", 2000), Text("c", "3", 3000)};
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  Report first;
  ASSERT_TRUE(RunOn(*src, first));
  ASSERT_EQ(first.imported, 3);

  // The same source again, now with tags on a and b; b's item is edited, c's deleted.
  fx::Fixture tagged = f;
  tagged.entries[0].tag_ids = {"t1"};
  tagged.entries[1].tag_ids = {"t1"};
  auto w = fx::Write(tagged, src->root());
  ASSERT_TRUE(w);
  auto again = Source::Open(ctx_, src->root(), "s", Pass(f.passphrase), {});
  ASSERT_TRUE(again);
  {
    engine::Options o;
    o.data_dir = *base::Canonical(target_);
    o.migration_mode = true;
    auto e = engine::Engine::New(ctx_, std::move(o));
    ASSERT_TRUE(e) << e.error().message();
    auto b = (*e)->LookupHistoryImport(ctx_, (*again)->ID(), "b");
    auto c = (*e)->LookupHistoryImport(ctx_, (*again)->ID(), "c");
    ASSERT_TRUE(b && *b && c && *c);
    engine::UpdateItemRequest up;
    up.id = **b;
    up.expected_revision = 1;
    up.tags = std::vector<std::string>{"mine"};
    ASSERT_TRUE((*e)->UpdateItem(ctx_, up));
    engine::DeleteItemRequest del;
    del.id = **c;
    del.expected_revision = 1;
    ASSERT_TRUE((*e)->DeleteItem(ctx_, del));
    ASSERT_TRUE((*e)->Close(ctx_));
  }
  Report r;
  ASSERT_TRUE(v1migration::Run(ctx_, **again, target_, {}, r));
  EXPECT_EQ(r.skipped, 3);
  EXPECT_EQ(r.tags_repaired, 1);
  EXPECT_EQ(r.tag_repairs_skipped, 1);
  EXPECT_EQ(r.verified, 1);  // a, repaired; b carries a tag of its own
  EXPECT_EQ(r.tag_mismatches, 1);
  EXPECT_EQ(r.status, "partial");
}

// A tag whose name holds control characters (the previous version took a tab or a line break)
// stops neither the import nor its items: its name is cleaned, or the tag left out when nothing
// remains of it, every item is imported and verified with what became of its tags, and the report
// names each such tag. A second run finds it all in place.
TEST_F(RunTest, TagsWithControlCharactersAreCleanedOrLeftOut) {
  fx::Fixture f;
  f.tags = {{"t1", "work"}, {"t2", "to\tdo"}, {"t3", "line\nbreak"}, {"t4", "\t\n"}};
  f.entries = {Text("a", "1", 1000), Text("b", "2", 2000), Text("c", "3", 3000)};
  f.entries[0].tag_ids = {"t1", "t2"};
  f.entries[1].tag_ids = {"t3", "t4"};
  f.entries[2].tag_ids = {"t4"};
  auto src = OpenSource(f);
  ASSERT_TRUE(src);
  const std::vector<TagChange> changes = {
      {"\t\n", ""}, {"line\nbreak", "line break"}, {"to\tdo", "to do"}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Report r;
    auto st = RunOn(*src, r);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(r.status, "complete");
    EXPECT_EQ(r.imported + r.skipped, 3);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.verified, 3);
    EXPECT_EQ(r.tag_mismatches, 0);
    EXPECT_EQ(r.tags, 4);
    EXPECT_EQ(r.tags_cleaned, changes);
  }
  auto json = base::json::Marshal(std::vector<TagChange>{changes[0], changes[2]});
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"([{"name":"\t\n"},{"name":"to\tdo","cleaned":"to do"}])");

  engine::Options o;
  o.data_dir = *base::Canonical(target_);
  o.migration_mode = true;
  auto e = engine::Engine::New(ctx_, std::move(o));
  ASSERT_TRUE(e) << e.error().message();
  const std::pair<std::string, std::vector<std::string>> want[] = {
      {"a", {"to do", "work"}}, {"b", {"line break"}}, {"c", {}}};
  for (const auto& [record, tags] : want) {
    auto id = (*e)->LookupHistoryImport(ctx_, src->ID(), record);
    ASSERT_TRUE(id && *id) << record;
    auto item = (*e)->GetItem(ctx_, **id);
    ASSERT_TRUE(item) << record;
    EXPECT_EQ(item->tags, tags) << record;
  }
  auto listed = (*e)->ListHistoryTags(ctx_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::string>{"line break", "to do", "work"}));
  ASSERT_TRUE((*e)->Close(ctx_));
}

}  // namespace
}  // namespace zuvi::v1migration
