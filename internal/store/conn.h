// The store's narrow view of the database layer: statement texts, bound values, a leased
// connection with row reading, transactions, and a handle of one connection.
//
// The store keeps its whole use of internal/sqldb behind this small surface (Sql, Value, Conn,
// Rows, Tx, Handle), so the topic files read the same whether a statement runs on a connection
// inside a transaction or outside one.
//
// Thread safety: a Handle may be used from many threads; it hands out its single connection to
// one caller at a time (Lease). Conn, Rows and Tx belong to the thread that holds the lease.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/sqldb/blob.h"
#include "internal/sqldb/damage.h"
#include "internal/sqldb/sqldb.h"

namespace zuvi::store::db {

using Sql = sqldb::Sql;
using Value = sqldb::Arg;
using Values = std::vector<Value>;
using BlobView = std::span<const uint8_t>;
using ExecResult = sqldb::ExecResult;
// Incremental reads of one stored text (see internal/sqldb/blob.h).
using BlobReader = sqldb::BlobReader;
using sqldb::kErrConstraint;
using sqldb::kErrNoRows;

// The parts joined by sep.
Sql JoinSql(std::span<const Sql> parts, const Sql& sep);

// A bound value; text and blob values view the caller's bytes, which must outlive the statement.
template <typename T>
Value V(const T& v) {
  return sqldb::Arg::Of(v);
}
inline Value V(BlobView b) { return sqldb::Arg::Blob(b); }
inline Value NullValue() { return sqldb::Arg::Null(); }

// The rows of one query; text and blob accessors copy out of the current row unless named View.
// Each row read is added to the count given (its handle's, see Handle::RowsRead).
class Rows {
 public:
  Rows(sqldb::Rows rows, std::atomic<int64_t>& read) : rows_(std::move(rows)), read_(&read) {}

  // True with a row, false at the end; a failure ends the iteration.
  base::Result<bool> Next() {
    if (rows_.Next()) {
      read_->fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (auto st = rows_.Err(); !st) return base::Err(std::move(st).error());
    return false;
  }
  int64_t Int64(int col) const { return rows_.Int64(col); }
  double Double(int col) const { return rows_.Double(col); }
  bool IsNull(int col) const { return rows_.IsNull(col); }
  std::string_view TextView(int col) const { return rows_.Text(col); }
  // Read as the value's bytes: a text column's bytes are its UTF-8 text (the store's files are
  // UTF-8), and reading them so spares SQLite from copying a value that lies in the page only to
  // end it with a NUL.
  std::string Text(int col) const {
    auto b = rows_.Blob(col);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  std::vector<uint8_t> Blob(int col) const {
    auto b = rows_.Blob(col);
    return std::vector<uint8_t>(b.begin(), b.end());
  }

 private:
  sqldb::Rows rows_;
  std::atomic<int64_t>* read_;
};

// A leased connection.
class Conn {
 public:
  struct Options {
    std::filesystem::path path;
    bool read_only = false;
    int busy_timeout_ms = 5000;
    bool wal = false;
    bool foreign_keys = true;
    bool query_only = false;
    // Shared with the file's other handle: damage either finds stops the writes of both.
    std::shared_ptr<sqldb::DamageMark> damage;
    // Attached files whose damage is their own (see sqldb::Options::attached).
    std::vector<sqldb::Options::Attached> attached;
    // Runs on every connection the handle opens (see sqldb::Options::setup).
    std::function<base::Status(sqlite3*)> setup;
    // Runs on the connection each time it is leased, before the caller has it (to mend what
    // an earlier caller found damaged); a failure is the lease's.
    std::function<base::Status(Conn&)> on_lease;
  };

  Conn(sqldb::Conn& conn, std::atomic<int64_t>& rows_read) : conn_(conn), rows_read_(rows_read) {}

  base::Result<ExecResult> Exec(const base::Context& ctx, const Sql& sql,
                                std::span<const Value> args = {}) {
    return conn_.ExecArgs(ctx, sql, args);
  }
  base::Result<Rows> Query(const base::Context& ctx, const Sql& sql,
                           std::span<const Value> args = {}) {
    ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, conn_.QueryArgs(ctx, sql, args));
    return Rows(std::move(rows), rows_read_);
  }
  // The first row's first column as an integer; kErrNoRows without a row.
  base::Result<int64_t> QueryInt64(const base::Context& ctx, const Sql& sql,
                                   std::span<const Value> args = {}) {
    base::Result<int64_t> v = conn_.QueryInt64Args(ctx, sql, args);
    if (v) rows_read_.fetch_add(1, std::memory_order_relaxed);
    return v;
  }
  // A script of several statements without values.
  base::Status ExecScript(const base::Context& ctx, const Sql& sql) {
    return conn_.ExecScript(ctx, sql);
  }

  sqldb::Conn& raw() { return conn_; }

 private:
  sqldb::Conn& conn_;
  std::atomic<int64_t>& rows_read_;
};

// A pool of one connection: its callers take turns.
class Handle {
 public:
  static base::Result<std::unique_ptr<Handle>> Open(const Conn::Options& options);

  class Lease {
   public:
    Lease(Lease&&) = default;
    Conn& conn() { return *conn_; }
    Conn* operator->() { return conn_.get(); }
    // The handle discards the connection when the lease ends and opens a new one next time.
    void MarkBroken() { raw_->MarkBroken(); }

   private:
    friend class Handle;
    Lease(sqldb::Conn raw, std::atomic<int64_t>& rows_read)
        : raw_(std::make_unique<sqldb::Conn>(std::move(raw))),
          conn_(std::make_unique<Conn>(*raw_, rows_read)) {}
    std::unique_ptr<sqldb::Conn> raw_;  // stable address: transactions point at it
    std::unique_ptr<Conn> conn_;
  };
  // Waits for the connection while another caller holds it; with a context, gives up when it
  // ends.
  base::Result<Lease> Acquire();
  base::Result<Lease> Acquire(const base::Context& ctx);

  base::Status Close() { return db_->Close(); }

  // The rows the store's statements have read on this handle since it opened (through Conn's
  // Query and QueryInt64), for tests that check how much a call reads.
  int64_t RowsRead() const { return rows_read_.load(std::memory_order_relaxed); }

 private:
  Handle(std::unique_ptr<sqldb::DB> db, std::function<base::Status(Conn&)> on_lease)
      : db_(std::move(db)), on_lease_(std::move(on_lease)) {}
  std::unique_ptr<sqldb::DB> db_;
  const std::function<base::Status(Conn&)> on_lease_;
  std::atomic<int64_t> rows_read_{0};
};

// A transaction on a leased connection; rolled back on destruction unless committed.
class Tx {
 public:
  static base::Result<Tx> Begin(Conn& conn, const base::Context& ctx, bool immediate);
  Tx(Tx&&) = default;

  base::Status Commit() { return tx_.Commit(); }
  base::Status Rollback() { return tx_.Rollback(); }

 private:
  explicit Tx(sqldb::Tx tx) : tx_(std::move(tx)) {}
  sqldb::Tx tx_;
};

}  // namespace zuvi::store::db
