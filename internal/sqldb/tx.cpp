// Tx: a transaction on one connection, rolled back unless committed.
#include <utility>

#include "internal/sqldb/connection.h"
#include "internal/sqldb/sqldb.h"

namespace zuvi::sqldb {

inline const base::ErrorKind kErrTxDone{
    "sqldb: transaction has already been committed or rolled back"};

Tx::Tx(Conn* conn, std::unique_ptr<Conn> owned, bool restore_query_only)
    : owned_(std::move(owned)),
      conn_(conn),
      active_(true),
      restore_query_only_(restore_query_only) {}

Tx::Tx(Tx&& other) noexcept
    : owned_(std::move(other.owned_)),
      conn_(std::exchange(other.conn_, nullptr)),
      active_(std::exchange(other.active_, false)),
      restore_query_only_(other.restore_query_only_) {}

Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    if (active_) (void)End(false);
    owned_ = std::move(other.owned_);
    conn_ = std::exchange(other.conn_, nullptr);
    active_ = std::exchange(other.active_, false);
    restore_query_only_ = other.restore_query_only_;
  }
  return *this;
}

Tx::~Tx() {
  if (active_) (void)End(false);
}

base::Status Tx::Active() const {
  if (!active_) return base::Err(kErrTxDone);
  return {};
}

base::Status Tx::End(bool commit) {
  active_ = false;
  internal::Connection& c = *conn_->c_;
  // Ending a transaction is not cancellable: a cancelled caller still gets its rollback.
  const base::Context bg = base::Context::Background();
  base::Status result;
  if (commit && c.damage().damaged() && sqlite3_txn_state(c.db(), nullptr) == SQLITE_TXN_WRITE) {
    // What the transaction wrote before the damage showed stays out of the file.
    result = base::Err(c.damage().Error());
    commit = false;
  }
  if (commit) {
    result = c.RunCached(bg, "COMMIT");
    if (!result && sqlite3_get_autocommit(c.db()) == 0) {
      if (auto rb = c.RunCached(bg, "ROLLBACK"); !rb) {
        result = base::Err(base::Join({std::move(result).error(), std::move(rb).error()}));
      }
    }
  } else if (sqlite3_get_autocommit(c.db()) == 0) {
    // SQLite may already have rolled back (after SQLITE_FULL, for example); nothing to undo then.
    base::Status rb = c.RunCached(bg, "ROLLBACK");
    if (!rb && result)
      result = std::move(rb);
    else if (!rb)
      result = base::Err(base::Join({std::move(result).error(), std::move(rb).error()}));
  }
  if (restore_query_only_) {
    if (auto st = c.RunText(bg, "PRAGMA query_only=OFF"); !st) {
      // A connection left query-only must not go back to writers.
      c.MarkBroken();
      if (owned_) {
        owned_.reset();
        conn_ = nullptr;
      }
      if (result) return st;
      return base::Err(base::Join({std::move(result).error(), std::move(st).error()}));
    }
  }
  if (sqlite3_get_autocommit(c.db()) == 0) c.MarkBroken();
  // A connection taken for this transaction alone goes back to its pool now.
  if (owned_) {
    owned_.reset();
    conn_ = nullptr;
  }
  return result;
}

base::Status Tx::Commit() {
  ZUVI_RETURN_IF_ERROR(Active());
  return End(true);
}

base::Status Tx::Rollback() {
  if (!active_) return {};
  return End(false);
}

base::Result<ExecResult> Tx::ExecArgs(const base::Context& ctx, const Sql& sql,
                                      std::span<const Arg> args) {
  ZUVI_RETURN_IF_ERROR(Active());
  return conn_->ExecArgs(ctx, sql, args);
}

base::Status Tx::RunGenerated(const base::Context& ctx, std::string_view text) {
  ZUVI_RETURN_IF_ERROR(Active());
  return conn_->RunGenerated(ctx, text);
}

base::Status Tx::ExecScript(const base::Context& ctx, const Sql& script) {
  ZUVI_RETURN_IF_ERROR(Active());
  return conn_->ExecScript(ctx, script);
}

base::Result<Rows> Tx::QueryImpl(const base::Context& ctx, const Sql& sql,
                                 std::span<const Arg> args, bool copy_args) {
  ZUVI_RETURN_IF_ERROR(Active());
  return conn_->QueryImpl(ctx, sql, args, copy_args);
}

}  // namespace zuvi::sqldb
