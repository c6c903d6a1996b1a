// Trace queries within one audit file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <variant>

#include "internal/audit/db_file.h"
#include "internal/audit/test_util.h"

namespace zuvi::audit {
namespace {

using testing::TempDir;

std::string IdOf(int i) {
  std::string s = std::to_string(i);
  return "t" + std::string(3 - s.size(), '0') + s;
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.path() + "/q.sqlite", 128, 2048, 0);
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
  }
  void Exec(const sqldb::Sql& q) { ASSERT_TRUE(store_->write_db().ExecScript(ctx_, q)); }
  void AddTrace(const std::string& id, int64_t updated, const std::string& kind = "copy",
                const std::string& reason = "") {
    ASSERT_TRUE(store_->write_db().Exec(
        ctx_,
        "INSERT INTO audit_traces(trace_id, kind, origin, primary_reason, created_ms, updated_ms)"
        " VALUES (?, ?, 'local_system', ?, ?, ?)",
        id, kind, reason, updated, updated));
  }
  std::pair<std::vector<TraceSummary>, std::string> List(const ListQuery& q) {
    auto r = store_->ListTraces(ctx_, store_->read_db(), 0, q);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : std::pair<std::vector<TraceSummary>, std::string>{};
  }
  std::vector<std::string> Ids(const ListQuery& q) {
    std::vector<std::string> out;
    for (auto& t : List(q).first) out.push_back(t.TraceID);
    return out;
  }

  base::Context ctx_ = base::Context::Background();
  TempDir dir_;
  std::unique_ptr<Store> store_;
};

TEST_F(QueryTest, PageSizeAndKeysetCursor) {
  for (int i = 0; i < 51; ++i) AddTrace(IdOf(i), 1000 + i);
  struct Case {
    int64_t limit;
    size_t want;
  };
  for (Case c : {Case{0, 50}, Case{-5, 50}, Case{500, 51}, Case{10, 10}}) {
    ListQuery q;
    q.Limit = c.limit;
    EXPECT_EQ(List(q).first.size(), c.want) << c.limit;
  }
  ListQuery q;
  auto [page, cursor] = List(q);
  ASSERT_EQ(page.size(), 50u);
  EXPECT_EQ(cursor, "1001:" + IdOf(1));
  q.Cursor = cursor;
  auto [rest, end] = List(q);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].TraceID, IdOf(0));
  EXPECT_EQ(end, "");
}

// Runs every statement on another executor and keeps the last query's text and arguments.
class LastQuery final : public sqldb::Executor {
 public:
  using Value = std::variant<std::monostate, int64_t, double, std::string>;
  explicit LastQuery(sqldb::Executor& to) : to_(to) {}
  base::Result<sqldb::ExecResult> ExecArgs(const base::Context& ctx, const sqldb::Sql& sql,
                                           std::span<const sqldb::Arg> args) override {
    return to_.ExecArgs(ctx, sql, args);
  }
  base::Status ExecScript(const base::Context& ctx, const sqldb::Sql& script) override {
    return to_.ExecScript(ctx, script);
  }

  std::string sql;
  std::vector<Value> args;

 protected:
  base::Result<sqldb::Rows> QueryImpl(const base::Context& ctx, const sqldb::Sql& q,
                                      std::span<const sqldb::Arg> a, bool) override {
    sql = std::string(q.text());
    args.clear();
    for (const sqldb::Arg& arg : a) {
      switch (arg.kind()) {
        case sqldb::Arg::Kind::kInt64:
          args.emplace_back(arg.int64());
          break;
        case sqldb::Arg::Kind::kDouble:
          args.emplace_back(arg.dbl());
          break;
        case sqldb::Arg::Kind::kText:
          args.emplace_back(std::string(arg.text()));
          break;
        default:
          args.emplace_back(std::monostate());
          break;
      }
    }
    return to_.QueryArgs(ctx, q, a);
  }

 private:
  base::Status RunGenerated(const base::Context&, std::string_view) override {
    return base::Err("not forwarded");
  }
  sqldb::Executor& to_;
};

// The virtual machine steps SQLite takes to run the query q kept to its end on the file at path:
// how many rows it read, give or take a constant factor.
int64_t VmSteps(const std::string& path, const LastQuery& q) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, q.sql.c_str(), -1, &st, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  for (size_t i = 0; i < q.args.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    if (const auto* v = std::get_if<int64_t>(&q.args[i])) sqlite3_bind_int64(st, at, *v);
    if (const auto* v = std::get_if<double>(&q.args[i])) sqlite3_bind_double(st, at, *v);
    if (const auto* v = std::get_if<std::string>(&q.args[i])) {
      sqlite3_bind_text(st, at, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    }
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
  }
  const int64_t steps = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return steps;
}

// An export batch starts at its cursor: one deep in a large log reads about as many rows as the
// first batch, not every row before it again.
TEST_F(QueryTest, AnExportBatchReadsFromItsCursorOn) {
  constexpr int kTraces = 3000;
  Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
      " INSERT INTO audit_traces(trace_id, generation, kind, origin, created_ms, updated_ms)"
      " SELECT printf('t%05d', i), 1, 'copy', 'local_system', 1000 + i, 1000 + i FROM n");
  struct Case {
    std::string name;
    int64_t before;  // the export's cut-off
  } cases[] = {{"cut-off above the cursor", 1'000'000}, {"no cut-off", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListQuery q;
    q.Limit = 8;
    q.ExportBeforeMs = c.before;
    LastQuery first(store_->read_db());
    auto top = store_->ListTraces(ctx_, first, 1, q);
    ASSERT_TRUE(top) << top.error().message();
    ASSERT_EQ(top->first.size(), 8u);
    EXPECT_EQ(top->first[0].TraceID, "t03000");
    // The batch after the newest 2,992 traces.
    q.Cursor = std::to_string(1000 + 9) + ":t00009";
    LastQuery deep(store_->read_db());
    auto page = store_->ListTraces(ctx_, deep, 1, q);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->first.size(), 8u);
    EXPECT_EQ(page->first[0].TraceID, "t00008");
    EXPECT_EQ(page->first[7].TraceID, "t00001");
    EXPECT_EQ(page->second, "");
    const std::string path = dir_.path() + "/q.sqlite";
    const int64_t first_steps = VmSteps(path, first);
    const int64_t deep_steps = VmSteps(path, deep);
    EXPECT_LT(deep_steps, 4 * first_steps)
        << "first batch " << first_steps << " steps, of " << kTraces << " traces";
  }
}

TEST_F(QueryTest, TiesOrderByIDAndBadCursorsAreIgnored) {
  AddTrace("a", 5);
  AddTrace("b", 5);
  ListQuery q;
  EXPECT_EQ(Ids(q), (std::vector<std::string>{"b", "a"}));
  q.Cursor = "5:b";
  EXPECT_EQ(Ids(q), (std::vector<std::string>{"a"}));
  for (const char* bad : {"nocolon", "5:", "x5:b", ":b"}) {
    q.Cursor = bad;
    EXPECT_EQ(Ids(q).size(), 2u) << bad;
  }
  EXPECT_EQ(ParseCursor("-3:a:b")->first, -3);
  EXPECT_EQ(ParseCursor("-3:a:b")->second, "a:b");
}

TEST_F(QueryTest, FiltersSearchAndTargets) {
  AddTrace("t500", 1);
  AddTrace("t50%", 2);
  AddTrace("sys", 3, "system");
  AddTrace("sync", 4, "copy", "timeout");
  Exec(R"sql(
INSERT INTO audit_attempts(attempt_id, trace_id, started_ms) VALUES ('a1', 'sync', 1);
INSERT INTO audit_targets(attempt_id, trace_id, target_id, backend_id, updated_ms)
  VALUES ('a1', 'sync', 'dev-9', 'p2p', 1);
INSERT INTO audit_steps(trace_id, seq, stage, step_type, status, at_ms, actor_id)
  VALUES ('sys', 1, 'system', 'device.removed', 'ok', 1, 'dev-9');
INSERT INTO audit_steps(trace_id, seq, stage, step_type, status, at_ms, actor_id, reason_code)
  VALUES ('t500', 1, 'capture', 'x', 'ok', 1, 'dev-7', 'timeout');
INSERT INTO audit_steps(trace_id, seq, stage, step_type, status, at_ms, actor_id)
  VALUES ('t50%', 1, 'capture', 'x', 'ok', 1, 'dev-7');
)sql");
  ListQuery q;
  q.Search = "50%";
  EXPECT_EQ(Ids(q), (std::vector<std::string>{"t50%", "t500"}));
  q.Search = "   ";
  EXPECT_EQ(Ids(q).size(), 4u);
  q = {};
  q.TargetID = "dev-9";
  EXPECT_EQ(Ids(q), (std::vector<std::string>{"sync", "sys"}));
  q.TargetID = "dev-7";  // actor of a non-system step of a copy trace: no match
  EXPECT_TRUE(Ids(q).empty());
  q = {};
  q.ReasonCode = "timeout";
  EXPECT_EQ(Ids(q), (std::vector<std::string>{"sync", "t500"}));
  q = {};
  q.Kind = "system";
  EXPECT_EQ(Ids(q), (std::vector<std::string>{"sys"}));
  q = {};
  q.SinceMs = 2;
  q.UntilMs = 3;
  EXPECT_EQ(Ids(q), (std::vector<std::string>{"sys", "t50%"}));
  auto page = List(ListQuery{}).first;
  EXPECT_EQ(page[0].TargetIDs, (std::vector<std::string>{"dev-9"}));
  EXPECT_EQ(page[0].AttemptCount, 1);
}

TEST_F(QueryTest, DetailAndPageLimits) {
  AddTrace("big", 1);
  Exec(R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130)
INSERT INTO audit_attempts(attempt_id, trace_id, started_ms)
  SELECT printf('a%03d', i), 'big', i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1030)
INSERT INTO audit_targets(attempt_id, trace_id, target_id, backend_id, updated_ms)
  SELECT CASE WHEN i <= 1000 THEN 'a001' ELSE 'a130' END, 'big', printf('d%04d', i), 'b', 1 FROM n;
INSERT INTO audit_steps(trace_id, seq, stage, step_type, status, at_ms, meta_json)
  VALUES ('big', 1, 'sync', 'x', 'ok', 1, '{}'), ('big', 2, 'sync', 'x', 'ok', 1, 'not json'),
         ('big', 3, 'sync', 'x', 'ok', 1, '{"source_app_id":"a:b","route":"p2p"}');
)sql");
  auto d = store_->GetTrace(ctx_, store_->read_db(), "big");
  ASSERT_TRUE(d && *d);
  const TraceDetail& got = **d;
  EXPECT_EQ(got.Attempts.size(), 128u);
  EXPECT_EQ(got.Trace.AttemptCount, 128);
  EXPECT_EQ(got.Attempts.front().AttemptID, "a001");
  EXPECT_EQ(got.Trace.IncompleteReason, "detail_limit");
  EXPECT_EQ(got.Trace.TargetIDs.size(), 1024u);
  EXPECT_EQ(got.Attempts.front().Targets.size(), 1000u);
  EXPECT_FALSE(got.Steps[0].Meta);
  EXPECT_FALSE(got.Steps[1].Meta);
  ASSERT_TRUE(got.Steps[2].Meta);
  EXPECT_EQ(got.Steps[2].Meta->SourceAppID, "");
  EXPECT_EQ(got.Steps[2].Meta->Route, "p2p");

  auto page = List(ListQuery{}).first;
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].TargetIDs.size(), 1024u);
  EXPECT_EQ(page[0].TargetIDs.back(), "d1024");
  EXPECT_EQ(page[0].IncompleteReason, "detail_limit");
  EXPECT_EQ(*store_->read_db().QueryInt64(ctx_, "SELECT incomplete FROM audit_traces"), 0);

  auto missing = store_->GetTrace(ctx_, store_->read_db(), "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace zuvi::audit
