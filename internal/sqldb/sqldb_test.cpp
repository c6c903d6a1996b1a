#include "internal/sqldb/sqldb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/random.h"
#include "internal/sqldb/blob.h"

namespace zuvi::sqldb {
namespace {

namespace fs = std::filesystem;
using base::Context;

class SqldbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zuvi_sqldb_" + base::RandomHex(8) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Options WriteOptions(const std::string& name = "test.db") {
    Options o;
    o.path = dir_ / name;
    o.journal_mode_wal = true;
    o.foreign_keys = true;
    o.max_open = 1;
    return o;
  }

  std::unique_ptr<DB> OpenDB(Options o) {
    auto db = DB::Open(std::move(o));
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return db ? std::move(*db) : nullptr;
  }

  fs::path dir_;
  Context ctx_ = Context::Background();
};

TEST_F(SqldbTest, SettingsApplyToEveryNewConnection) {
  Options o = WriteOptions();
  o.max_open = 2;
  o.max_idle = 2;
  o.busy_timeout_ms = 1234;
  o.synchronous = Synchronous::kNormal;
  auto db = OpenDB(o);
  ASSERT_TRUE(db);
  auto a = db->Acquire(ctx_);
  auto b = db->Acquire(ctx_);  // a second, new connection
  ASSERT_TRUE(a && b);
  EXPECT_EQ(db->Stats().opened_total, 2);
  for (Conn* c : {&*a, &*b}) {
    EXPECT_EQ(c->JournalMode(ctx_).value(), "wal");
    EXPECT_EQ(c->QueryInt64(ctx_, "PRAGMA foreign_keys").value(), 1);
    EXPECT_EQ(c->SynchronousLevel(ctx_).value(), 1);
    EXPECT_EQ(c->BusyTimeoutMs(), 1234);
  }
}

TEST_F(SqldbTest, ForeignKeysAreEnforced) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ExecScript(ctx_,
                             "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                             "CREATE TABLE c(pid INTEGER REFERENCES p(id));"));
  auto r = db->Exec(ctx_, "INSERT INTO c(pid) VALUES (?)", 7);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrConstraint));
  EXPECT_EQ(r.error().As<SqliteError>()->extended_code, SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST_F(SqldbTest, ReadOnlyConnectionsRefuseWrites) {
  auto writer = OpenDB(WriteOptions());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->ExecScript(ctx_, "CREATE TABLE t(x)"));
  struct Case {
    const char* name;
    bool read_only;
    bool query_only;
  };
  for (const Case& c : {Case{"uri mode=ro", true, false}, Case{"query_only", false, true},
                        Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    Options o = WriteOptions();
    o.journal_mode_wal = false;
    o.read_only = c.read_only;
    o.query_only = c.query_only;
    o.max_open = 1;
    auto reader = OpenDB(o);
    ASSERT_TRUE(reader);
    auto r = reader->Exec(ctx_, "INSERT INTO t(x) VALUES (1)");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrReadOnly)) << r.error().message();
    EXPECT_EQ(reader->QueryInt64(ctx_, "SELECT count(*) FROM t").value(), 0);
  }
}

TEST_F(SqldbTest, OpenWithoutCreateFailsOnMissingFile) {
  Options o = WriteOptions("missing.db");
  o.create = false;
  EXPECT_FALSE(DB::Open(o));
  o.read_only = true;
  EXPECT_FALSE(DB::Open(o));
  EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
}

// A FIFO or a directory in the database's place is refused at once instead of waited on.
TEST_F(SqldbTest, OpenRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.db").c_str(), 0600), 0);
  fs::create_directories(dir_ / "dir.db");
  for (const char* name : {"fifo.db", "dir.db"}) {
    for (bool read_only : {true, false}) {
      SCOPED_TRACE(std::string(name) + (read_only ? " read-only" : " read-write"));
      Options o = WriteOptions(name);
      o.read_only = read_only;
      o.journal_mode_wal = !read_only;
      auto db = DB::Open(o);
      ASSERT_FALSE(db);
      EXPECT_TRUE(db.error().Is(base::kErrNotRegular)) << db.error().message();
      EXPECT_EQ(db.error().message(),
                "sqldb: " + (dir_ / name).string() + " is not a regular file");
    }
  }
}

TEST_F(SqldbTest, PathWithUriCharacters) {
  for (const char* name : {"a?mode=memory#x.db", "100%.db", "sp ace&b=c.db"}) {
    SCOPED_TRACE(name);
    auto db = OpenDB(WriteOptions(name));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->ExecScript(ctx_, "CREATE TABLE t(x); INSERT INTO t VALUES (42);"));
    ASSERT_TRUE(db->Close());
    EXPECT_TRUE(fs::exists(dir_ / name));
    Options ro = WriteOptions(name);
    ro.read_only = true;
    ro.journal_mode_wal = false;
    auto reader = OpenDB(ro);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->QueryInt64(ctx_, "SELECT x FROM t").value(), 42);
  }
}

TEST_F(SqldbTest, MaxPageCountGivesFullAndConnectionStaysUsable) {
  Options o = WriteOptions();
  auto db = OpenDB(o);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ExecScript(ctx_, "CREATE TABLE t(b BLOB)"));
  auto pages = db->PageCount(ctx_);
  ASSERT_TRUE(pages);
  ASSERT_TRUE(db->Close());

  o.max_page_count = *pages + 2;
  db = OpenDB(o);
  ASSERT_TRUE(db);
  auto c = db->Acquire(ctx_);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->QueryInt64(ctx_, "PRAGMA max_page_count").value(), *pages + 2);
  const std::vector<uint8_t> big(64 * 1024, 7);
  auto r = c->Exec(ctx_, "INSERT INTO t(b) VALUES (?)", big);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrFull)) << r.error().message();
  EXPECT_EQ(r.error().As<SqliteError>()->code, SQLITE_FULL);
  EXPECT_FALSE(c->broken());
  EXPECT_TRUE(c->Exec(ctx_, "INSERT INTO t(b) VALUES (x'01')"));
  // A ceiling raised on this connection only.
  EXPECT_EQ(c->SetMaxPageCount(ctx_, 100000).value(), 100000);
  EXPECT_TRUE(c->Exec(ctx_, "INSERT INTO t(b) VALUES (?)", big));
}

TEST_F(SqldbTest, FailingSettingClosesTheConnection) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->ExecScript(ctx_, "CREATE TABLE t(b BLOB); INSERT INTO t VALUES (zeroblob(40000));"));
  ASSERT_TRUE(db->Close());
  Options o = WriteOptions();
  o.max_page_count = 1;  // below the file's size: SQLite keeps the larger value
  auto r = DB::Open(o);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("max_page_count"), std::string::npos);
}

TEST_F(SqldbTest, SecondAcquireWaitsForTheOnlyConnection) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  auto first = db->Acquire(ctx_);
  ASSERT_TRUE(first);

  auto [short_ctx, cancel] = base::WithTimeout(ctx_, 30);
  auto timed_out = db->Acquire(short_ctx);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().Is(base::kDeadlineExceeded));

  std::optional<base::Result<Conn>> got;
  std::thread waiter([&] { got.emplace(db->Acquire(ctx_)); });
  // The waiter cannot finish before the connection is given back.
  std::this_thread::yield();
  { Conn release = std::move(*first); }
  waiter.join();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(db->Stats().opened_total, 1);
}

TEST_F(SqldbTest, AcquireWaitEndsWithCancelAndClose) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  auto held = db->Acquire(ctx_);
  ASSERT_TRUE(held);
  auto [ctx, cancel] = base::WithCancel(ctx_);
  std::optional<base::Result<Conn>> got;
  std::thread waiter([&, c = ctx] { got.emplace(db->Acquire(c)); });
  cancel();
  waiter.join();
  ASSERT_FALSE(got->has_value());
  EXPECT_TRUE(got->error().Is(base::kCanceled));

  std::thread waiter2([&] { got.emplace(db->Acquire(ctx_)); });
  ASSERT_TRUE(db->Close());
  waiter2.join();
  ASSERT_FALSE(got->has_value());
  EXPECT_TRUE(got->error().Is(kErrClosed));
  // The connection still held works until it is returned, then it is closed.
  EXPECT_EQ(held->QueryInt64(ctx_, "SELECT 5").value(), 5);
  { Conn gone = std::move(*held); }
  EXPECT_EQ(db->Stats().open, 0);
}

TEST_F(SqldbTest, IdleConnectionsAreBoundedByMaxIdle) {
  Options o = WriteOptions();
  o.max_open = 0;
  o.max_idle = 1;
  auto db = OpenDB(o);
  ASSERT_TRUE(db);
  {
    auto a = db->Acquire(ctx_);
    auto b = db->Acquire(ctx_);
    auto c = db->Acquire(ctx_);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(db->Stats().open, 3);
  }
  PoolStats s = db->Stats();
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.idle, 1);
}

TEST_F(SqldbTest, BrokenConnectionIsDiscarded) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  const auto has_marker = [&](Conn& c) {
    return c.QueryInt64(ctx_, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'marker'")
        .value();
  };
  {
    auto c = db->Acquire(ctx_);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->ExecScript(ctx_, "CREATE TEMP TABLE marker(x)"));
  }
  {
    auto c = db->Acquire(ctx_);
    ASSERT_TRUE(c);
    EXPECT_EQ(has_marker(*c), 1);  // reused: the same connection
    c->MarkBroken();
  }
  auto c = db->Acquire(ctx_);
  ASSERT_TRUE(c);
  EXPECT_EQ(has_marker(*c), 0);
  EXPECT_EQ(db->Stats().opened_total, 2);
}

TEST_F(SqldbTest, ConnectionReturnedInsideTransactionIsRolledBack) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ExecScript(ctx_, "CREATE TABLE t(x)"));
  {
    auto c = db->Acquire(ctx_);
    ASSERT_TRUE(c->ExecScript(ctx_, "BEGIN; INSERT INTO t VALUES (1);"));
  }
  EXPECT_EQ(db->QueryInt64(ctx_, "SELECT count(*) FROM t").value(), 0);
}

TEST_F(SqldbTest, ManyThreadsShareThePool) {
  Options o = WriteOptions();
  o.max_open = 2;
  auto db = OpenDB(o);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ExecScript(ctx_, "CREATE TABLE t(n INTEGER)"));
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int k = 0; k < kEach; ++k) {
          auto st = db->WithTx(ctx_,
                               [&](Tx& tx) -> base::Status {
                                 auto r =
                                     tx.Exec(ctx_, "INSERT INTO t(n) VALUES (?)", i * kEach + k);
                                 if (!r) return base::Err(std::move(r).error());
                                 return {};
                               },
                               {.mode = TxOptions::Mode::kImmediate});
          EXPECT_TRUE(st) << st.error().message();
        }
      });
    }
  }
  EXPECT_EQ(db->QueryInt64(ctx_, "SELECT count(DISTINCT n) FROM t").value(), kThreads * kEach);
  EXPECT_LE(db->Stats().opened_total, 2);
}

class TxTest : public SqldbTest {
 protected:
  void SetUp() override {
    SqldbTest::SetUp();
    db_ = OpenDB(WriteOptions());
    ASSERT_TRUE(db_);
    ASSERT_TRUE(db_->ExecScript(ctx_, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"));
  }
  int64_t Count() { return db_->QueryInt64(ctx_, "SELECT count(*) FROM t").value(); }
  std::unique_ptr<DB> db_;
};

TEST_F(TxTest, WithTxRollsBackOnFirstFailure) {
  int calls_after_failure = 0;
  auto st = db_->WithTx(ctx_, [&](Tx& tx) -> base::Status {
    ZUVI_RETURN_IF_ERROR(tx.Exec(ctx_, "INSERT INTO t(id, v) VALUES (?, ?)", 1, "a"));
    ZUVI_RETURN_IF_ERROR(tx.Exec(ctx_, "INSERT INTO t(id, v) VALUES (?, ?)", 1, "dup"));
    ++calls_after_failure;
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrConstraint));
  EXPECT_EQ(calls_after_failure, 0);
  EXPECT_EQ(Count(), 0);
}

TEST_F(TxTest, CommitAndDestructorRollback) {
  {
    auto tx = db_->Begin(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx_, "INSERT INTO t(id) VALUES (1)"));
    // Reads inside the transaction see its rows.
    EXPECT_EQ(tx->QueryInt64(ctx_, "SELECT count(*) FROM t").value(), 1);
  }
  EXPECT_EQ(Count(), 0);
  {
    auto tx = db_->Begin(ctx_, {.mode = TxOptions::Mode::kImmediate});
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx_, "INSERT INTO t(id) VALUES (2)"));
    ASSERT_TRUE(tx->Commit());
    auto again = tx->Exec(ctx_, "INSERT INTO t(id) VALUES (3)");
    EXPECT_FALSE(again);
  }
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(db_->WithTx(ctx_, [&](Tx& tx) -> base::Status {
    return tx.Exec(ctx_, "INSERT INTO t(id) VALUES (4)").has_value()
               ? base::Status{}
               : base::Status(base::Err("insert failed"));
  }));
  EXPECT_EQ(Count(), 2);
}

TEST_F(TxTest, ReadOnlyTransactionRefusesWritesAndRestores) {
  auto c = db_->Acquire(ctx_);
  ASSERT_TRUE(c);
  {
    auto tx = c->Begin(ctx_, {.read_only = true});
    ASSERT_TRUE(tx);
    auto r = tx->Exec(ctx_, "INSERT INTO t(id) VALUES (1)");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrReadOnly));
  }
  EXPECT_TRUE(c->Exec(ctx_, "INSERT INTO t(id) VALUES (1)"));
}

TEST_F(TxTest, FailedCommitIsReturnedAndRolledBack) {
  ASSERT_TRUE(db_->ExecScript(ctx_,
                              "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                              "CREATE TABLE ch(pid INTEGER REFERENCES p(id) "
                              "DEFERRABLE INITIALLY DEFERRED);"));
  auto tx = db_->Begin(ctx_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Exec(ctx_, "INSERT INTO ch(pid) VALUES (9)"));  // checked at commit
  auto st = tx->Commit();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrConstraint));
  EXPECT_EQ(db_->QueryInt64(ctx_, "SELECT count(*) FROM ch").value(), 0);
}

const Sql kCountToBillion(
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) "
    "SELECT count(*) FROM n");

TEST_F(SqldbTest, LongQueryEndsWithItsContext) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  auto c = db->Acquire(ctx_);
  ASSERT_TRUE(c);
  struct Case {
    const char* name;
    bool by_cancel;
  };
  for (const Case& tc : {Case{"deadline", false}, Case{"cancel from another thread", true}}) {
    SCOPED_TRACE(tc.name);
    auto [ctx, cancel] = tc.by_cancel ? base::WithCancel(ctx_) : base::WithTimeout(ctx_, 50);
    std::jthread canceller;
    if (tc.by_cancel) {
      canceller = std::jthread([cancel = cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    auto r = c->QueryInt64(ctx, kCountToBillion);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(tc.by_cancel ? base::kCanceled : base::kDeadlineExceeded))
        << r.error().message();
    // Normally the statement is running when the context ends; on a very slow machine it may
    // not have started yet and then fails before reaching SQLite.
    if (const auto* d = r.error().As<SqliteError>()) {
      EXPECT_EQ(d->code, SQLITE_INTERRUPT);
    }
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(c->broken());
    EXPECT_EQ(c->QueryInt64(ctx_, "SELECT 1 + 1").value(), 2);
  }
}

TEST_F(SqldbTest, DoneContextFailsAtOnce) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  auto c = db->Acquire(ctx_);
  ASSERT_TRUE(c);
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto r = c->Exec(ctx, "CREATE TABLE t(x)");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCanceled));
  EXPECT_EQ(c->QueryInt64(ctx_, "SELECT count(*) FROM sqlite_master").value(), 0);
  EXPECT_TRUE(db->Acquire(ctx).error().Is(base::kCanceled));
}

TEST_F(SqldbTest, BusyWaitEndsWithContext) {
  Options o = WriteOptions();
  o.max_open = 2;
  o.busy_timeout_ms = 60000;
  auto db = OpenDB(o);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ExecScript(ctx_, "CREATE TABLE t(x)"));
  auto holder = db->Acquire(ctx_);
  auto other = db->Acquire(ctx_);
  ASSERT_TRUE(holder && other);
  auto tx = holder->Begin(ctx_, {.mode = TxOptions::Mode::kImmediate});
  ASSERT_TRUE(tx);
  auto [ctx, cancel] = base::WithTimeout(ctx_, 50);
  const auto start = std::chrono::steady_clock::now();
  auto r = other->Exec(ctx, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kDeadlineExceeded)) << r.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // With no time-out the lock is reported at once as busy.
  other->SetBusyTimeoutMs(0);
  auto busy = other->Exec(ctx_, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(kErrBusy));
}

TEST_F(SqldbTest, BindsEveryValueType) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ExecScript(ctx_, "CREATE TABLE v(a, b, c, d, e, f, g, h, i)"));
  const std::string text_with_nul("a\0b", 3);
  const std::vector<uint8_t> blob_with_zeros{0, 1, 0, 2, 0};
  const std::optional<int> none;
  const std::optional<std::string> some = "opt";
  auto r = db->Exec(ctx_, "INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", int64_t{-5},
                    uint32_t{4000000000u}, true, 2.5, text_with_nul,
                    std::span<const uint8_t>(blob_with_zeros), nullptr, none, some);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->changes, 1);
  EXPECT_EQ(r->last_insert_rowid, 1);

  auto row =
      db->QueryRow(ctx_, "SELECT a, b, c, d, e, f, g, h, i, typeof(e), typeof(f) AS tf FROM v");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->ColumnCount(), 11);
  EXPECT_EQ(row->ColumnName(10), "tf");
  EXPECT_EQ(row->Int64(0), -5);
  EXPECT_EQ(row->Int64(1), 4000000000);
  EXPECT_EQ(row->Int64(2), 1);
  EXPECT_DOUBLE_EQ(row->Double(3), 2.5);
  EXPECT_EQ(row->Text(4), text_with_nul);
  const auto blob = row->Blob(5);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), blob_with_zeros);
  EXPECT_TRUE(row->IsNull(6));
  EXPECT_TRUE(row->IsNull(7));
  EXPECT_EQ(row->Text(8), "opt");
  EXPECT_EQ(row->Text(9), "text");
  EXPECT_EQ(row->Text(10), "blob");
}

TEST_F(SqldbTest, EmptyTextAndBlobAreNotNull) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  auto row =
      db->QueryRow(ctx_, "SELECT typeof(?), typeof(?)", std::string_view(), std::vector<uint8_t>());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Text(0), "text");
  EXPECT_EQ(row->Text(1), "blob");
}

TEST_F(SqldbTest, UnsignedAboveSignedRangeIsRefused) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->QueryInt64(ctx_, "SELECT ?", UINT64_MAX));
  EXPECT_EQ(db->QueryInt64(ctx_, "SELECT ?", uint64_t{INT64_MAX}).value(), INT64_MAX);
}

TEST_F(SqldbTest, ParameterCountMustMatch) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->QueryInt64(ctx_, "SELECT ? + ?", 1));
  EXPECT_FALSE(db->QueryInt64(ctx_, "SELECT 1", 1));
}

TEST_F(SqldbTest, RowsIterateAndQueryRowReportsNoRows) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ExecScript(ctx_, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)"));
  std::vector<Arg> args;
  const std::vector<std::string> names{"a", "b", "c"};
  for (const auto& n : names) args.push_back(Arg::Text(n));
  auto ins = db->ExecArgs(
      ctx_, Sql("INSERT INTO t(name) VALUES (") + Sql::Placeholders(1) + Sql("), (?), (?)"), args);
  ASSERT_TRUE(ins) << ins.error().message();
  EXPECT_EQ(ins->changes, 3);

  auto rows = db->QueryArgs(
      ctx_, Sql("SELECT name FROM t WHERE name IN (") + Sql::Placeholders(2) + Sql(") ORDER BY id"),
      std::span<const Arg>(args).first(2));
  ASSERT_TRUE(rows);
  std::vector<std::string> got;
  while (rows->Next()) got.emplace_back(rows->Text(0));
  EXPECT_TRUE(rows->Err());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));

  auto none = db->QueryRow(ctx_, "SELECT name FROM t WHERE id = ?", 99);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kErrNoRows));
  EXPECT_EQ(none.error().message(), "sql: no rows in result set");
}

TEST_F(SqldbTest, QueryCopiesTextArgumentsThatDieEarly) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  auto rows = db->Query(ctx_, "SELECT ?", std::string(100, 'x'));
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Text(0), std::string(100, 'x'));
}

TEST_F(SqldbTest, NestedQueriesOfTheSameText) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  auto c = db->Acquire(ctx_);
  ASSERT_TRUE(c);
  const Sql kSeries(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "SELECT i FROM n");
  int64_t sum = 0;
  for (int round = 0; round < 2; ++round) {  // the second round runs on cached statements
    auto outer = c->Query(ctx_, kSeries, 3);
    ASSERT_TRUE(outer);
    while (outer->Next()) {
      auto inner = c->Query(ctx_, kSeries, outer->Int64(0));
      ASSERT_TRUE(inner);
      while (inner->Next()) sum += inner->Int64(0);
      EXPECT_TRUE(inner->Err());
    }
  }
  EXPECT_EQ(sum, 2 * (1 + 3 + 6));
}

TEST_F(SqldbTest, UniqueViolationCarriesCodes) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ExecScript(ctx_, "CREATE TABLE t(id TEXT UNIQUE)"));
  ASSERT_TRUE(db->Exec(ctx_, "INSERT INTO t(id) VALUES (?)", "x"));
  auto r = db->Exec(ctx_, "INSERT INTO t(id) VALUES (?)", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrConstraint));
  EXPECT_EQ(r.error().message(), "sqlite: UNIQUE constraint failed: t.id (2067)");
  const SqliteError* d = r.error().As<SqliteError>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, SQLITE_CONSTRAINT);
  EXPECT_EQ(d->extended_code, 2067);
  EXPECT_EQ(d->message, "UNIQUE constraint failed: t.id");
}

TEST_F(SqldbTest, CorruptionMarksTheConnectionBroken) {
  const fs::path file = dir_ / "junk.db";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string junk(8192, 'z');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  Options o;
  o.path = file;
  auto db = DB::Open(o);  // opening reads nothing yet
  ASSERT_TRUE(db);
  auto c = (*db)->Acquire(ctx_);
  ASSERT_TRUE(c);
  auto r = c->QueryInt64(ctx_, "SELECT count(*) FROM sqlite_master");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().As<SqliteError>()->code, SQLITE_NOTADB);
  EXPECT_TRUE(c->broken());
}

// Zeroes the first leaf page of table in the file at path (closed meanwhile), as a disk that
// lost a page leaves it.
void ZeroLeafPage(const fs::path& path, const std::string& table) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  const std::string sql =
      "SELECT pageno, (SELECT page_size FROM pragma_page_size) FROM dbstat WHERE name = '" + table +
      "' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1";
  ASSERT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const int64_t page = sqlite3_column_int64(stmt, 0);
  const int64_t size = sqlite3_column_int64(stmt, 1);
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  auto f = base::File::Open(path.string(), base::OpenMode::kReadWrite);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Seek((page - 1) * size, base::SeekFrom::kStart));
  ASSERT_TRUE(f->Write(std::vector<uint8_t>(static_cast<size_t>(size), 0)));
}

std::string Contents(const fs::path& path) {
  auto text = base::ReadFile(path.string(), 64 << 20);
  return text ? *text : "<unreadable>";
}

TEST_F(SqldbTest, DamageOneStatementFindsStopsTheWritesOfEverySharingPool) {
  Options o = WriteOptions();
  {
    auto db = OpenDB(o);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->ExecScript(ctx_,
                       "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                       "CREATE TABLE u(x INTEGER);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < 200) INSERT INTO t(v) SELECT printf('%.300c', 'v') FROM n;"
                       "INSERT INTO u VALUES (1);"));
  }
  ZeroLeafPage(o.path, "t");
  const std::string before = Contents(o.path);

  auto mark = std::make_shared<DamageMark>(o.path);
  o.damage = mark;
  auto writer = OpenDB(o);
  ASSERT_TRUE(writer);
  Options ro;
  ro.path = o.path;
  ro.read_only = true;
  ro.damage = mark;
  auto reader = OpenDB(ro);
  ASSERT_TRUE(reader);

  // A transaction that wrote before a read met the damage is rolled back, not committed.
  {
    auto tx = writer->Begin(ctx_, {.mode = TxOptions::Mode::kImmediate});
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx_, "INSERT INTO u VALUES (2)"));
    auto sum = tx->QueryInt64(ctx_, "SELECT sum(length(v)) FROM t");
    ASSERT_FALSE(sum);
    EXPECT_TRUE(sum.error().Is(kErrDamaged)) << sum.error().message();
    auto committed = tx->Commit();
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().Is(kErrDamaged));
  }
  EXPECT_TRUE(mark->damaged());
  EXPECT_NE(mark->finding().find("malformed"), std::string::npos) << mark->finding();

  // Every later write is refused, on any connection of either pool; reads go on.
  for (const Sql& write : {Sql("INSERT INTO u VALUES (3)"), Sql("PRAGMA wal_checkpoint(TRUNCATE)"),
                           Sql("BEGIN IMMEDIATE")}) {
    SCOPED_TRACE(std::string(write.text()));
    auto r = writer->ExecScript(ctx_, write);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrDamaged));
    EXPECT_NE(r.error().message().find(o.path.string()), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(reader->QueryInt64(ctx_, "SELECT count(*) FROM u").value_or(-1), 1);
  EXPECT_EQ(writer->QueryInt64(ctx_, "SELECT max(x) FROM u").value_or(-1), 1);

  // Closing moves nothing of the log into the file.
  ASSERT_TRUE(reader->Close());
  ASSERT_TRUE(writer->Close());
  EXPECT_TRUE(Contents(o.path) == before);
}

// Damage met in an attached file whose damage is its own marks that file alone, whose quick check
// tells it from the main file's; the main file's writes go on. Damage of the main file marks it
// as before.
TEST_F(SqldbTest, DamageOfAnAttachedFileOfItsOwnMarksThatFileAlone) {
  const fs::path side = dir_ / "side.db";
  struct Case {
    std::string name;
    fs::path damaged;  // the file one of whose pages is lost
    Sql read;          // the read that meets it
    bool side_marked;
  } cases[] = {
      {"the attached file", side, "SELECT sum(length(v)) FROM side.t", true},
      {"the main file", dir_ / "test.db", "SELECT sum(length(v)) FROM main.m", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = WriteOptions();
    for (const fs::path& p : {o.path, side}) {
      fs::remove(p);
      fs::remove(p.string() + "-wal");
      fs::remove(p.string() + "-shm");
    }
    const auto attach = [side](sqlite3* raw) -> base::Status {
      const std::string sql = "ATTACH DATABASE '" + side.string() + "' AS side";
      if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return base::Err(std::string(sqlite3_errmsg(raw)));
      }
      return {};
    };
    o.setup = attach;
    {
      auto db = OpenDB(o);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->ExecScript(
          ctx_,
          "CREATE TABLE side.t(id INTEGER PRIMARY KEY, v TEXT);"
          "CREATE TABLE main.m(id INTEGER PRIMARY KEY, v TEXT);"
          "CREATE TABLE main.u(x INTEGER);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
          "INSERT INTO side.t(v) SELECT printf('%.300c', 'v') FROM n;"
          "INSERT INTO main.m(v) SELECT v FROM side.t;"));
    }
    ZeroLeafPage(c.damaged, c.damaged == side ? "t" : "m");
    auto main_mark = std::make_shared<DamageMark>(o.path);
    auto side_mark = std::make_shared<DamageMark>(side);
    o.damage = main_mark;
    o.attached = {{"side", side_mark}};
    auto db = OpenDB(o);
    ASSERT_TRUE(db);
    auto sum = db->QueryInt64(ctx_, c.read);
    ASSERT_FALSE(sum);
    EXPECT_TRUE(sum.error().Is(kErrDamaged));
    EXPECT_NE(sum.error().message().find(c.damaged.string()), std::string::npos)
        << sum.error().message();
    EXPECT_EQ(side_mark->damaged(), c.side_marked);
    EXPECT_EQ(main_mark->damaged(), !c.side_marked);
    EXPECT_EQ(static_cast<bool>(db->ExecScript(ctx_, "INSERT INTO main.u VALUES (1)")),
              c.side_marked);
    ASSERT_TRUE(db->Close());
  }
}

TEST_F(SqldbTest, PragmaHelpers) {
  auto db = OpenDB(WriteOptions());
  ASSERT_TRUE(db);
  auto c = db->Acquire(ctx_);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->ExecScript(ctx_, "CREATE TABLE t(a, \"we'ird\"); INSERT INTO t VALUES (1, 2);"));
  EXPECT_EQ(c->UserVersion(ctx_).value(), 0);
  ASSERT_TRUE(c->SetUserVersion(ctx_, 12));
  EXPECT_EQ(c->UserVersion(ctx_).value(), 12);
  EXPECT_GT(c->PageSize(ctx_).value(), 0);
  EXPECT_GT(c->PageCount(ctx_).value(), 1);
  EXPECT_EQ(c->FreelistCount(ctx_).value(), 0);
  EXPECT_TRUE(c->HasColumn(ctx_, "t", "a").value());
  EXPECT_TRUE(c->HasColumn(ctx_, "t", "we'ird").value());
  EXPECT_FALSE(c->HasColumn(ctx_, "t", "b").value());
  EXPECT_FALSE(c->HasColumn(ctx_, "t); DROP TABLE t; --", "a").value());
  ASSERT_TRUE(c->SetSynchronous(ctx_, Synchronous::kFull));
  EXPECT_EQ(c->SynchronousLevel(ctx_).value(), 2);
  ASSERT_TRUE(c->SetCacheSpill(ctx_, false));
  EXPECT_EQ(c->QueryInt64(ctx_, "PRAGMA cache_spill").value(), 0);
  ASSERT_TRUE(c->SetTempStore(ctx_, TempStore::kMemory));
  EXPECT_EQ(c->QueryInt64(ctx_, "PRAGMA temp_store").value(), 2);
  auto cp = c->WalCheckpointTruncate(ctx_);
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->busy, 0);
  EXPECT_EQ(fs::file_size(dir_ / "test.db-wal"), 0u);
}

TEST(SqlTest, JoinsAndPlaceholders) {
  EXPECT_EQ(Sql::Placeholders(0).text(), "");
  EXPECT_EQ(Sql::Placeholders(1).text(), "?");
  EXPECT_EQ(Sql::Placeholders(3).text(), "?, ?, ?");
  Sql s("a");
  s += Sql(" b");
  EXPECT_EQ((s + Sql(" c")).text(), "a b c");
  EXPECT_EQ(s.text(), "a b");
}

// Blob handles hold a statement without SQL text; the statement cache's all have text.
int OpenBlobHandles(sqlite3* db) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
       s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_sql(s) == nullptr) ++n;
  }
  return n;
}

class BlobReaderTest : public SqldbTest {
 protected:
  void SetUp() override {
    SqldbTest::SetUp();
    Options o = WriteOptions();
    o.setup = [this](sqlite3* db) -> base::Status {
      raw_ = db;
      return {};
    };
    db_ = OpenDB(std::move(o));
    ASSERT_TRUE(db_);
    ASSERT_TRUE(
        db_->ExecScript(ctx_, "CREATE TABLE docs(id INTEGER PRIMARY KEY, body, n INTEGER)"));
  }
  void TearDown() override {
    db_.reset();
    SqldbTest::TearDown();
  }

  // Every byte of the reader's value, read in pieces of step bytes.
  static std::string ReadAll(BlobReader& r, size_t step) {
    std::string out;
    std::string buf(step, '\0');
    for (int64_t off = 0;;) {
      auto n = r.ReadAt(off, buf);
      EXPECT_TRUE(n) << (n ? "" : n.error().message());
      if (!n || *n == 0) return out;
      out.append(buf.data(), *n);
      off += static_cast<int64_t>(*n);
    }
  }

  std::unique_ptr<DB> db_;
  sqlite3* raw_ = nullptr;
};

TEST_F(BlobReaderTest, ReadsTextsAndBlobsInPieces) {
  std::string multibyte;
  while (multibyte.size() < 300'000) multibyte += "剪贴板 history ";
  const std::vector<uint8_t> bytes = {0, 1, 0xff, 0x80, 0};
  ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO docs(id, body) VALUES (1, ?)", std::string("short")));
  ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO docs(id, body) VALUES (2, ?)", multibyte));
  ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO docs(id, body) VALUES (3, ?)", Arg::Blob(bytes)));
  ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO docs(id, body) VALUES (4, '')"));
  auto conn = db_->Acquire(ctx_);
  ASSERT_TRUE(conn);
  const struct {
    int64_t rowid;
    std::string want;
  } cases[] = {{1, "short"}, {2, multibyte}, {3, std::string(bytes.begin(), bytes.end())}, {4, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rowid);
    auto r = BlobReader::Open(ctx_, *conn, "docs", "body", c.rowid);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->size(), static_cast<int64_t>(c.want.size()));
    // Pieces that cut through pages and characters alike.
    for (size_t step : {size_t{1}, size_t{4093}, size_t{1} << 20}) {
      if (step == 1 && c.want.size() > 1000) continue;
      EXPECT_EQ(ReadAll(*r, step), c.want);
    }
    std::string buf(8, 'x');
    EXPECT_EQ(r->ReadAt(r->size() + 10, buf).value(), 0u);
  }
  // One reader walks the rows.
  auto r = BlobReader::Open(ctx_, *conn, "docs", "body", 1);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Reopen(2));
  EXPECT_EQ(ReadAll(*r, 65536), multibyte);
}

TEST_F(BlobReaderTest, FailuresAreClearAndLeaveNoHandleOpen) {
  ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO docs(id, body, n) VALUES (1, 'one', 5), (2, NULL, 6)"));
  auto conn = db_->Acquire(ctx_);
  ASSERT_TRUE(conn);
  {
    auto missing = BlobReader::Open(ctx_, *conn, "docs", "body", 99);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(kErrNoRows)) << missing.error().message();
    EXPECT_NE(missing.error().message().find("99"), std::string::npos);
    for (auto [column, rowid] : {std::pair{Sql("body"), 2}, {Sql("n"), 1}, {Sql("nope"), 1}}) {
      auto bad = BlobReader::Open(ctx_, *conn, "docs", column, rowid);
      ASSERT_FALSE(bad) << column.text();
      EXPECT_FALSE(bad.error().Is(kErrNoRows)) << bad.error().message();
    }
    EXPECT_FALSE(BlobReader::Open(ctx_, *conn, "no_table", "body", 1));

    auto r = BlobReader::Open(ctx_, *conn, "docs", "body", 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(OpenBlobHandles(raw_), 1);
    auto moved = r->Reopen(99);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().Is(kErrNoRows)) << moved.error().message();
    // SQLite aborts a handle whose move failed: it reads nothing and cannot move again.
    std::string buf(4, 'x');
    auto n = r->ReadAt(0, buf);
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().Is(kErrBlobChanged)) << n.error().message();
    EXPECT_FALSE(r->Reopen(1));
  }
  EXPECT_EQ(OpenBlobHandles(raw_), 0);
}

TEST_F(BlobReaderTest, ChangeThroughTheSameConnectionEndsTheReader) {
  ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO docs(id, body) VALUES (1, 'first'), (2, 'second')"));
  auto conn = db_->Acquire(ctx_);
  ASSERT_TRUE(conn);
  const Sql changes[] = {"UPDATE docs SET body = 'other' WHERE id = 1",
                         "DELETE FROM docs WHERE id = 1"};
  for (const Sql& change : changes) {
    SCOPED_TRACE(change.text());
    ASSERT_TRUE(conn->Exec(ctx_, "INSERT OR REPLACE INTO docs(id, body) VALUES (1, 'first')"));
    auto r = BlobReader::Open(ctx_, *conn, "docs", "body", 1);
    ASSERT_TRUE(r);
    ASSERT_TRUE(conn->Exec(ctx_, change));
    std::string buf(5, 'x');
    auto n = r->ReadAt(0, buf);
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().Is(kErrBlobChanged)) << n.error().message();
    auto moved = r->Reopen(2);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().Is(kErrBlobChanged)) << moved.error().message();
  }
  EXPECT_EQ(OpenBlobHandles(raw_), 0);
}

TEST_F(BlobReaderTest, ReadsTheTransactionsSnapshotAndHonoursItsContext) {
  Options o = WriteOptions();
  o.max_open = 2;
  o.max_idle = 2;
  auto db = OpenDB(o);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Exec(ctx_, "INSERT INTO docs(id, body) VALUES (1, 'before')"));
  auto reader = db->Acquire(ctx_);
  ASSERT_TRUE(reader);
  auto tx = reader->Begin(ctx_);
  ASSERT_TRUE(tx);
  auto [cctx, cancel] = base::WithCancel(ctx_);
  auto r = BlobReader::Open(cctx, *reader, "docs", "body", 1);
  ASSERT_TRUE(r);
  // Another connection commits a change; the open snapshot still reads the old text.
  ASSERT_TRUE(db->Exec(ctx_, "UPDATE docs SET body = 'after!' WHERE id = 1"));
  EXPECT_EQ(ReadAll(*r, 3), "before");
  cancel();
  std::string buf(6, 'x');
  auto n = r->ReadAt(0, buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Is(base::kCanceled)) << n.error().message();
  EXPECT_FALSE(BlobReader::Open(cctx, *reader, "docs", "body", 1));
}

}  // namespace
}  // namespace zuvi::sqldb
