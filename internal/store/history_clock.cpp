// The history's clock: the last reading its items' times agree with, and moving every item's
// times when the wall clock was set.

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

namespace {

base::Status PutReading(Conn& conn, const base::Context& ctx, const HistoryClockReading& r) {
  const Value args[] = {V(r.BootID), V(r.WallMs), V(r.BootMs)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                 "INSERT OR REPLACE INTO history_clock (id, boot_id, wall_ms, "
                                 "boot_ms) VALUES (1, ?, ?, ?)",
                                 args));
  return {};
}

}  // namespace

base::Result<std::optional<HistoryClockReading>> Store::HistoryClock() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      lease->Query(NoCancel(), "SELECT boot_id, wall_ms, boot_ms FROM history_clock WHERE id = 1"));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return std::optional<HistoryClockReading>();
  return std::optional<HistoryClockReading>(
      HistoryClockReading{rows.Text(0), rows.Int64(1), rows.Int64(2)});
}

base::Status Store::SetHistoryClock(const HistoryClockReading& reading) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return PutReading(lease.conn(), NoCancel(), reading);
}

base::Status Store::MoveHistoryTimes(int64_t delta_ms, const HistoryClockReading& reading) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Status {
    const Value delta[] = {V(delta_ms)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx,
        "UPDATE clip_items SET created_ms = created_ms + ?1, updated_ms = updated_ms + ?1, "
        "expires_ms = CASE WHEN expires_ms > 0 THEN max(expires_ms + ?1, 1) ELSE 0 END",
        delta));
    ZUVI_RETURN_IF_ERROR(
        conn.Exec(ctx, "UPDATE clip_item_order SET order_ms = order_ms + ?1", delta));
    ZUVI_RETURN_IF_ERROR(PutReading(conn, ctx, reading));
    ZUVI_RETURN_IF_ERROR(Bump(conn, ctx));
    return {};
  });
}

}  // namespace zuvi::store
