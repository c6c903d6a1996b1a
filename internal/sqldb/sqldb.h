// The SQLite access layer: connection pools, dedicated connections, statements with positional
// parameters, row iteration and transactions, all under cancellable contexts and with errors as
// values.
//
//   ZUVI_ASSIGN_OR_RETURN(auto db, sqldb::DB::Open({.path = file, .journal_mode_wal = true,
//                                                   .foreign_keys = true, .max_open = 1}));
//   ZUVI_RETURN_IF_ERROR(db->Exec(ctx, "INSERT INTO t(id, v) VALUES (?, ?)", id, bytes));
//   ZUVI_RETURN_IF_ERROR(db->WithTx(ctx, [&](sqldb::Tx& tx) -> base::Status { ... }));
//
// Statement texts are sqldb::Sql values (sql.h): only string literals, their joins and placeholder
// lists. No call here takes SQL as a runtime string; outside values are always bound parameters.
//
// Statements are prepared once per connection and kept in a bounded cache keyed by their text; a
// statement is reset and its bindings cleared as soon as its call (or its Rows) ends.
//
// Cancellation: while a statement runs, the end of its context interrupts it; it then fails with
// the context's error (Is(base::kCanceled) or Is(base::kDeadlineExceeded)) wrapped with SQLite's
// text. A call made on a context that is already done fails at once with the context's error.
// Waiting for a lock (the busy time-out) also ends with the context. SQLite interrupts a whole
// connection, so a Rows left open on it while another call is cancelled fails too.
//
// Broken connections: a connection whose statement failed with SQLITE_CORRUPT, SQLITE_NOTADB,
// SQLITE_NOMEM or any SQLITE_IOERR code is marked broken and discarded by its pool when returned,
// as is one marked with Conn::MarkBroken. SQLITE_FULL is not fatal: it is the expected result of a
// page ceiling (max_page_count), after which the connection stays usable.
//
// Thread safety: a DB may be used from many threads at once. A Conn, a Tx and a Rows are used by
// one thread at a time. A Tx or Rows made from a Conn must end before that Conn is destroyed.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "internal/sqldb/arg.h"
#include "internal/sqldb/errors.h"
#include "internal/sqldb/options.h"
#include "internal/sqldb/rows.h"
#include "internal/sqldb/sql.h"

namespace zuvi::sqldb {

namespace internal {
class Connection;
struct PoolState;
}  // namespace internal

struct ExecResult {
  int64_t changes = 0;            // rows changed by the statement
  int64_t last_insert_rowid = 0;  // the connection's last inserted rowid after it
};

// The three numbers of a WAL checkpoint.
struct CheckpointResult {
  int64_t busy = 0;          // non-zero when the checkpoint could not complete
  int64_t log_frames = 0;    // frames in the WAL (-1 when not in WAL mode)
  int64_t checkpointed = 0;  // frames moved into the database (-1 when not in WAL mode)
};

class Tx;
class BlobReader;

struct TxOptions {
  enum class Mode { kDeferred, kImmediate };
  Mode mode = Mode::kDeferred;
  // The transaction refuses writes (query_only for its duration).
  bool read_only = false;
};

// Statements that run on a connection, a transaction or the pool. Every parameter list is the
// values bound to the statement's "?" in order (see arg.h for the types).
class Executor {
 public:
  template <typename... A>
  base::Result<ExecResult> Exec(const base::Context& ctx, const Sql& sql, const A&... args) {
    const std::array<Arg, sizeof...(A)> a{Arg::Of(args)...};
    return ExecArgs(ctx, sql, a);
  }
  // The rows of the statement; text and blob parameters are copied, so the values may die first.
  template <typename... A>
  base::Result<Rows> Query(const base::Context& ctx, const Sql& sql, const A&... args) {
    const std::array<Arg, sizeof...(A)> a{Arg::Of(args)...};
    return QueryImpl(ctx, sql, a, true);
  }
  // The first row, or kErrNoRows.
  template <typename... A>
  base::Result<Row> QueryRow(const base::Context& ctx, const Sql& sql, const A&... args) {
    const std::array<Arg, sizeof...(A)> a{Arg::Of(args)...};
    return QueryRowArgs(ctx, sql, a);
  }
  // Column 0 of the first row, or kErrNoRows.
  template <typename... A>
  base::Result<int64_t> QueryInt64(const base::Context& ctx, const Sql& sql, const A&... args) {
    const std::array<Arg, sizeof...(A)> a{Arg::Of(args)...};
    return QueryInt64Args(ctx, sql, a);
  }
  template <typename... A>
  base::Result<std::string> QueryText(const base::Context& ctx, const Sql& sql, const A&... args) {
    const std::array<Arg, sizeof...(A)> a{Arg::Of(args)...};
    return QueryTextArgs(ctx, sql, a);
  }

  // The same with a parameter list built at run time (for Sql::Placeholders lists).
  virtual base::Result<ExecResult> ExecArgs(const base::Context& ctx, const Sql& sql,
                                            std::span<const Arg> args) = 0;
  base::Result<Rows> QueryArgs(const base::Context& ctx, const Sql& sql,
                               std::span<const Arg> args) {
    return QueryImpl(ctx, sql, args, true);
  }
  base::Result<Row> QueryRowArgs(const base::Context& ctx, const Sql& sql,
                                 std::span<const Arg> args);
  base::Result<int64_t> QueryInt64Args(const base::Context& ctx, const Sql& sql,
                                       std::span<const Arg> args);
  base::Result<std::string> QueryTextArgs(const base::Context& ctx, const Sql& sql,
                                          std::span<const Arg> args);

  // Runs a script of several statements without parameters (schemas, migration steps). Not
  // cached.
  virtual base::Status ExecScript(const base::Context& ctx, const Sql& script) = 0;

  // Database header and page facts.
  base::Result<int64_t> UserVersion(const base::Context& ctx);
  base::Status SetUserVersion(const base::Context& ctx, int64_t version);
  base::Result<int64_t> PageCount(const base::Context& ctx);
  base::Result<int64_t> PageSize(const base::Context& ctx);
  base::Result<int64_t> FreelistCount(const base::Context& ctx);
  // The connection's synchronous level (0 OFF, 1 NORMAL, 2 FULL, 3 EXTRA).
  base::Result<int64_t> SynchronousLevel(const base::Context& ctx);
  // "wal", "delete", "memory", ...
  base::Result<std::string> JournalMode(const base::Context& ctx);
  // PRAGMA wal_checkpoint(TRUNCATE).
  base::Result<CheckpointResult> WalCheckpointTruncate(const base::Context& ctx);
  // Whether table has a column of that name; both names are bound as values.
  base::Result<bool> HasColumn(const base::Context& ctx, std::string_view table,
                               std::string_view column);

 protected:
  ~Executor() = default;
  // copy_args: bind text and blobs as copies (the rows outlive the call's arguments).
  virtual base::Result<Rows> QueryImpl(const base::Context& ctx, const Sql& sql,
                                       std::span<const Arg> args, bool copy_args) = 0;

 private:
  // Runs a statement text that this package generated itself from fixed text and numbers (the
  // PRAGMA assignments that take no parameters). Never reachable with outside text.
  virtual base::Status RunGenerated(const base::Context& ctx, std::string_view text) = 0;
};

// A connection taken from a pool for the caller's exclusive use; destroying it gives it back (or
// closes it when broken, when the pool keeps enough idle connections, or when the pool closed).
class Conn final : public Executor {
 public:
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  base::Result<ExecResult> ExecArgs(const base::Context& ctx, const Sql& sql,
                                    std::span<const Arg> args) override;
  base::Status ExecScript(const base::Context& ctx, const Sql& script) override;

  // The pool will discard this connection instead of reusing it.
  void MarkBroken();
  bool broken() const;

  // A transaction on this connection. REQUIRES: the Tx ends before this Conn is destroyed.
  base::Result<Tx> Begin(const base::Context& ctx, TxOptions options = {});
  // Runs fn in a transaction: rolled back when fn fails, else committed (a failed commit is
  // rolled back and returned).
  base::Status WithTx(const base::Context& ctx, const std::function<base::Status(Tx&)>& fn,
                      TxOptions options = {});

  // Connection settings changed for this connection only (until it closes).
  base::Status SetSynchronous(const base::Context& ctx, Synchronous level);
  base::Status SetTempStore(const base::Context& ctx, TempStore store);
  base::Status SetCacheSpill(const base::Context& ctx, bool on);
  // Sets the page ceiling and returns the value SQLite reports (which may differ, for example when
  // below the current page count).
  base::Result<int64_t> SetMaxPageCount(const base::Context& ctx, int64_t pages);
  int64_t BusyTimeoutMs() const;
  void SetBusyTimeoutMs(int64_t ms);

 protected:
  base::Result<Rows> QueryImpl(const base::Context& ctx, const Sql& sql, std::span<const Arg> args,
                               bool copy_args) override;

 private:
  friend class DB;
  friend class Tx;
  friend class BlobReader;
  Conn(std::shared_ptr<internal::PoolState> pool, std::unique_ptr<internal::Connection> c);
  void Return();
  base::Status RunGenerated(const base::Context& ctx, std::string_view text) override;

  std::shared_ptr<internal::PoolState> pool_;
  std::unique_ptr<internal::Connection> c_;
};

// A transaction on one connection. Destroying it without Commit rolls it back. A transaction begun
// on the DB gives its connection back to the pool as soon as it is committed or rolled back.
class Tx final : public Executor {
 public:
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&& other) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

  base::Result<ExecResult> ExecArgs(const base::Context& ctx, const Sql& sql,
                                    std::span<const Arg> args) override;
  base::Status ExecScript(const base::Context& ctx, const Sql& script) override;

  // Commits; on failure the transaction is rolled back and the commit's error returned. Not
  // cancellable: a commit once started finishes.
  base::Status Commit();
  // Rolls back; a second call, or a call after Commit, does nothing.
  base::Status Rollback();

  // The connection the transaction runs on. REQUIRES: the transaction has not ended.
  Conn& conn() { return *conn_; }

 protected:
  base::Result<Rows> QueryImpl(const base::Context& ctx, const Sql& sql, std::span<const Arg> args,
                               bool copy_args) override;

 private:
  friend class Conn;
  friend class DB;
  Tx(Conn* conn, std::unique_ptr<Conn> owned, bool restore_query_only);
  base::Status End(bool commit);
  base::Status Active() const;
  base::Status RunGenerated(const base::Context& ctx, std::string_view text) override;

  std::unique_ptr<Conn> owned_;  // set when the DB began the transaction on its own connection
  Conn* conn_ = nullptr;
  bool active_ = false;
  bool restore_query_only_ = false;
};

struct PoolStats {
  int open = 0;              // connections open, idle or in use
  int idle = 0;              // connections waiting in the pool
  int64_t opened_total = 0;  // connections ever opened
};

// A pool of connections to one database file, each opened with the same Options.
class DB final : public Executor {
 public:
  // Validates the options and opens one connection to check the file and the settings (kept idle
  // when max_idle allows). On failure nothing stays open.
  static base::Result<std::unique_ptr<DB>> Open(Options options);
  ~DB();  // Close()
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // A dedicated connection: an idle one, a new one while fewer than max_open are open, else
  // waits for one to come back. Fails with the context's error when ctx ends first and with
  // kErrClosed after Close.
  base::Result<Conn> Acquire(const base::Context& ctx);

  // Each call takes a connection for its own duration (Query: until the Rows end).
  base::Result<ExecResult> ExecArgs(const base::Context& ctx, const Sql& sql,
                                    std::span<const Arg> args) override;
  base::Status ExecScript(const base::Context& ctx, const Sql& script) override;

  // A transaction on a connection of its own, returned to the pool when the Tx ends.
  base::Result<Tx> Begin(const base::Context& ctx, TxOptions options = {});
  base::Status WithTx(const base::Context& ctx, const std::function<base::Status(Tx&)>& fn,
                      TxOptions options = {});

  // Closes the idle connections and refuses further Acquire calls; waiting callers fail with
  // kErrClosed. Connections in use stay usable by their holders and are closed when returned.
  // Returns the failures of closing, joined. A second call does nothing.
  base::Status Close();

  PoolStats Stats() const;
  const Options& options() const;

 protected:
  base::Result<Rows> QueryImpl(const base::Context& ctx, const Sql& sql, std::span<const Arg> args,
                               bool copy_args) override;

 private:
  explicit DB(std::shared_ptr<internal::PoolState> pool) : pool_(std::move(pool)) {}
  base::Status RunGenerated(const base::Context& ctx, std::string_view text) override;
  std::shared_ptr<internal::PoolState> pool_;
};

}  // namespace zuvi::sqldb
