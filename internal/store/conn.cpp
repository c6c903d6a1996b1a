#include "internal/store/conn.h"

#include <utility>

namespace zuvi::store::db {

Sql JoinSql(std::span<const Sql> parts, const Sql& sep) {
  Sql out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

base::Result<std::unique_ptr<Handle>> Handle::Open(const Conn::Options& options) {
  sqldb::Options o;
  o.path = options.path;
  o.read_only = options.read_only;
  o.create = !options.read_only;
  o.busy_timeout_ms = options.busy_timeout_ms;
  o.journal_mode_wal = options.wal;
  o.foreign_keys = options.foreign_keys;
  o.query_only = options.query_only;
  o.setup = options.setup;
  o.damage = options.damage;
  o.attached = options.attached;
  o.max_open = 1;
  o.max_idle = 1;
  // Every fixed statement of the store plus the predicate shapes a session produces.
  o.statement_cache_size = 192;
  ZUVI_ASSIGN_OR_RETURN(auto db, sqldb::DB::Open(std::move(o)));
  return std::unique_ptr<Handle>(new Handle(std::move(db), options.on_lease));
}

base::Result<Handle::Lease> Handle::Acquire() {
  static const base::Context kNoCancel = base::Context::Background();
  return Acquire(kNoCancel);
}

base::Result<Handle::Lease> Handle::Acquire(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(sqldb::Conn conn, db_->Acquire(ctx));
  Lease lease(std::move(conn), rows_read_);
  if (on_lease_) ZUVI_RETURN_IF_ERROR(on_lease_(lease.conn()));
  return lease;
}

base::Result<Tx> Tx::Begin(Conn& conn, const base::Context& ctx, bool immediate) {
  sqldb::TxOptions options;
  options.mode = immediate ? sqldb::TxOptions::Mode::kImmediate : sqldb::TxOptions::Mode::kDeferred;
  ZUVI_ASSIGN_OR_RETURN(sqldb::Tx tx, conn.raw().Begin(ctx, options));
  return Tx(std::move(tx));
}

}  // namespace zuvi::store::db
