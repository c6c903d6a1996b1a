// Conn: statements on a dedicated connection and its per-connection settings.
#include <fmt/format.h>

#include <utility>

#include "internal/sqldb/connection.h"
#include "internal/sqldb/pool_state.h"
#include "internal/sqldb/sqldb.h"

namespace zuvi::sqldb {

Conn::Conn(std::shared_ptr<internal::PoolState> pool, std::unique_ptr<internal::Connection> c)
    : pool_(std::move(pool)), c_(std::move(c)) {}

Conn::Conn(Conn&& other) noexcept = default;

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    Return();
    pool_ = std::move(other.pool_);
    c_ = std::move(other.c_);
  }
  return *this;
}

Conn::~Conn() { Return(); }

void Conn::Return() {
  if (!c_) return;
  pool_->Put(std::move(c_));
  pool_.reset();
}

void Conn::MarkBroken() {
  if (c_) c_->MarkBroken();
}

bool Conn::broken() const { return !c_ || c_->broken(); }

base::Result<ExecResult> Conn::ExecArgs(const base::Context& ctx, const Sql& sql,
                                        std::span<const Arg> args) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  ZUVI_ASSIGN_OR_RETURN(internal::StmtLease lease, c_->Prepare(sql.text()));
  // The arguments outlive this call, so SQLite may read them in place.
  ZUVI_RETURN_IF_ERROR(c_->Bind(lease.get(), args, false));
  internal::CallScope scope(c_->guard(), ctx);
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(int rc, c_->Step(ctx, lease.get()));
    if (rc == SQLITE_DONE) break;
  }
  sqlite3* db = c_->db();
  return ExecResult{sqlite3_changes64(db), sqlite3_last_insert_rowid(db)};
}

base::Status Conn::RunGenerated(const base::Context& ctx, std::string_view text) {
  return c_->RunText(ctx, text);
}

base::Status Conn::ExecScript(const base::Context& ctx, const Sql& script) {
  return c_->RunText(ctx, script.text());
}

base::Result<Rows> Conn::QueryImpl(const base::Context& ctx, const Sql& sql,
                                   std::span<const Arg> args, bool copy_args) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  ZUVI_ASSIGN_OR_RETURN(internal::StmtLease lease, c_->Prepare(sql.text()));
  ZUVI_RETURN_IF_ERROR(c_->Bind(lease.get(), args, copy_args));
  internal::CallScope scope(c_->guard(), ctx);
  return Rows(std::move(lease), std::move(scope), ctx);
}

base::Status Conn::SetSynchronous(const base::Context& ctx, Synchronous level) {
  switch (level) {
    case Synchronous::kOff:
      return c_->RunText(ctx, "PRAGMA synchronous=OFF");
    case Synchronous::kNormal:
      return c_->RunText(ctx, "PRAGMA synchronous=NORMAL");
    case Synchronous::kFull:
      return c_->RunText(ctx, "PRAGMA synchronous=FULL");
    case Synchronous::kExtra:
      return c_->RunText(ctx, "PRAGMA synchronous=EXTRA");
  }
  return base::Err("sqldb: unknown synchronous level");
}

base::Status Conn::SetTempStore(const base::Context& ctx, TempStore store) {
  switch (store) {
    case TempStore::kDefault:
      return c_->RunText(ctx, "PRAGMA temp_store=DEFAULT");
    case TempStore::kFile:
      return c_->RunText(ctx, "PRAGMA temp_store=FILE");
    case TempStore::kMemory:
      return c_->RunText(ctx, "PRAGMA temp_store=MEMORY");
  }
  return base::Err("sqldb: unknown temp store");
}

base::Status Conn::SetCacheSpill(const base::Context& ctx, bool on) {
  return c_->RunText(ctx, on ? "PRAGMA cache_spill=ON" : "PRAGMA cache_spill=OFF");
}

base::Result<int64_t> Conn::SetMaxPageCount(const base::Context& ctx, int64_t pages) {
  // The value is a number formatted here, never outside text.
  return c_->QueryIntText(ctx, fmt::format("PRAGMA max_page_count={}", pages));
}

int64_t Conn::BusyTimeoutMs() const { return c_->busy_timeout_ms(); }

void Conn::SetBusyTimeoutMs(int64_t ms) { c_->set_busy_timeout_ms(ms); }

base::Result<Tx> Conn::Begin(const base::Context& ctx, TxOptions options) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  const bool toggle_query_only = options.read_only && !c_->query_only();
  if (toggle_query_only) {
    ZUVI_RETURN_IF_ERROR(c_->RunText(ctx, "PRAGMA query_only=ON"));
  }
  const std::string_view begin =
      options.mode == TxOptions::Mode::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN";
  if (auto st = c_->RunCached(ctx, begin); !st) {
    if (toggle_query_only && !c_->RunText(base::Context::Background(), "PRAGMA query_only=OFF")) {
      c_->MarkBroken();
    }
    return base::Err(std::move(st).error());
  }
  return Tx(this, nullptr, toggle_query_only);
}

base::Status Conn::WithTx(const base::Context& ctx, const std::function<base::Status(Tx&)>& fn,
                          TxOptions options) {
  ZUVI_ASSIGN_OR_RETURN(Tx tx, Begin(ctx, options));
  if (auto st = fn(tx); !st) {
    if (auto rb = tx.Rollback(); !rb) {
      return base::Err(base::Join({std::move(st).error(), std::move(rb).error()}));
    }
    return st;
  }
  return tx.Commit();
}

}  // namespace zuvi::sqldb
