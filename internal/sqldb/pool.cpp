// The pool: DB's connection limits, waiting and closing.
#include <fmt/format.h>

#include <utility>

#include "internal/sqldb/pool_state.h"
#include "internal/sqldb/sqldb.h"

namespace zuvi::sqldb {
namespace internal {

void PoolState::Put(std::unique_ptr<Connection> c) {
  // A connection handed back inside a transaction (a BEGIN run by hand) must not leak it into the
  // next user.
  if (!c->broken() && sqlite3_get_autocommit(c->db()) == 0) {
    if (!c->RunText(base::Context::Background(), "ROLLBACK")) c->MarkBroken();
  }
  {
    std::unique_lock lock(mu);
    const int max_idle = options.max_idle;
    if (!closed && !c->broken() && static_cast<int>(idle.size()) < max_idle) {
      idle.push_back(std::move(c));
      cv.notify_one();
      return;
    }
    --open;
    cv.notify_one();
  }
  (void)c->Close();
}

}  // namespace internal

base::Result<std::unique_ptr<DB>> DB::Open(Options options) {
  if (options.path.empty()) return base::Err("sqldb: no database path");
  if (options.max_open < 0) return base::Err("sqldb: max_open must not be negative");
  if (options.max_idle < 0) options.max_idle = 0;
  if (options.max_open > 0 && options.max_idle > options.max_open) {
    options.max_idle = options.max_open;
  }
  auto pool = std::make_shared<internal::PoolState>(std::move(options));
  std::unique_ptr<DB> db(new DB(pool));
  // One connection now, so that a missing file or a failing setting is reported by Open.
  ZUVI_ASSIGN_OR_RETURN(Conn first, db->Acquire(base::Context::Background()));
  (void)first;
  return db;
}

DB::~DB() { (void)Close(); }

const Options& DB::options() const { return pool_->options; }

base::Result<Conn> DB::Acquire(const base::Context& ctx) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  internal::PoolState& p = *pool_;
  {
    std::unique_lock lock(p.mu);
    const int max_open = p.options.max_open;
    ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, p.cv, [&] {
      return p.closed || !p.idle.empty() || max_open == 0 || p.open < max_open;
    }));
    if (p.closed) return base::Err(kErrClosed);
    if (!p.idle.empty()) {
      std::unique_ptr<internal::Connection> c = std::move(p.idle.back());
      p.idle.pop_back();
      return Conn(pool_, std::move(c));
    }
    ++p.open;  // reserved while opening outside the lock
  }
  auto c = internal::Connection::Open(ctx, p.options);
  if (!c) {
    std::lock_guard lock(p.mu);
    --p.open;
    p.cv.notify_one();
    return base::Err(std::move(c).error());
  }
  {
    std::lock_guard lock(p.mu);
    ++p.opened_total;
  }
  return Conn(pool_, std::move(*c));
}

base::Status DB::Close() {
  std::vector<std::unique_ptr<internal::Connection>> idle;
  {
    std::lock_guard lock(pool_->mu);
    if (pool_->closed) return {};
    pool_->closed = true;
    idle.swap(pool_->idle);
    pool_->open -= static_cast<int>(idle.size());
    pool_->cv.notify_all();
  }
  std::vector<base::Error> errs;
  for (auto& c : idle) {
    if (auto st = c->Close(); !st) errs.push_back(std::move(st).error());
  }
  if (!errs.empty()) return base::Err(base::Join(std::move(errs)));
  return {};
}

PoolStats DB::Stats() const {
  std::lock_guard lock(pool_->mu);
  return PoolStats{pool_->open, static_cast<int>(pool_->idle.size()), pool_->opened_total};
}

base::Result<ExecResult> DB::ExecArgs(const base::Context& ctx, const Sql& sql,
                                      std::span<const Arg> args) {
  ZUVI_ASSIGN_OR_RETURN(Conn c, Acquire(ctx));
  return c.ExecArgs(ctx, sql, args);
}

base::Status DB::RunGenerated(const base::Context& ctx, std::string_view text) {
  ZUVI_ASSIGN_OR_RETURN(Conn c, Acquire(ctx));
  return c.RunGenerated(ctx, text);
}

base::Status DB::ExecScript(const base::Context& ctx, const Sql& script) {
  ZUVI_ASSIGN_OR_RETURN(Conn c, Acquire(ctx));
  return c.ExecScript(ctx, script);
}

base::Result<Rows> DB::QueryImpl(const base::Context& ctx, const Sql& sql,
                                 std::span<const Arg> args, bool copy_args) {
  ZUVI_ASSIGN_OR_RETURN(Conn c, Acquire(ctx));
  auto owner = std::make_unique<Conn>(std::move(c));
  ZUVI_ASSIGN_OR_RETURN(Rows rows, owner->QueryImpl(ctx, sql, args, copy_args));
  if (rows.done_) return rows;  // nothing more to read: the connection goes back now
  rows.owner_ = std::move(owner);
  return rows;
}

base::Result<Tx> DB::Begin(const base::Context& ctx, TxOptions options) {
  ZUVI_ASSIGN_OR_RETURN(Conn c, Acquire(ctx));
  auto owned = std::make_unique<Conn>(std::move(c));
  ZUVI_ASSIGN_OR_RETURN(Tx tx, owned->Begin(ctx, options));
  tx.owned_ = std::move(owned);
  return tx;
}

base::Status DB::WithTx(const base::Context& ctx, const std::function<base::Status(Tx&)>& fn,
                        TxOptions options) {
  ZUVI_ASSIGN_OR_RETURN(Conn c, Acquire(ctx));
  return c.WithTx(ctx, fn, options);
}

}  // namespace zuvi::sqldb
