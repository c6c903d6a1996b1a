// The history's clock: the last reading its items' times agree with, the marks of the times
// stamped while the boot's clock was not verified, and moving the items' times when the wall clock
// was set.

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

namespace internal {

base::Status MarkCaptureTimes(Conn& conn, const base::Context& ctx, int64_t seq) {
  const Value args[] = {V(seq), V(kStampedCreated | kStampedUpdated | kStampedExpiry)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                 "INSERT INTO history_clock_stamps (item_seq, times) SELECT ?, ? "
                                 "FROM history_clock WHERE id = 1 AND verified = 0",
                                 args));
  return {};
}

}  // namespace internal

namespace {

base::Status PutReading(Conn& conn, const base::Context& ctx, const HistoryClockReading& r) {
  const Value args[] = {V(r.BootID),         V(r.WallMs),          V(r.BootMs), V(r.Verified),
                        V(r.HoldFromBootMs), V(r.UnverifiedSetMs), V(r.HeldMs), V(r.SeenBootMs)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                 "INSERT OR REPLACE INTO history_clock (id, boot_id, wall_ms, "
                                 "boot_ms, verified, hold_from_ms, unverified_set_ms, held_ms, "
                                 "seen_boot_ms) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?)",
                                 args));
  // Once the clock is verified, every item's times are on one timeline again.
  if (r.Verified) ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM history_clock_stamps"));
  return {};
}

}  // namespace

base::Result<std::optional<HistoryClockReading>> Store::HistoryClock() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(NoCancel(),
                                                "SELECT boot_id, wall_ms, boot_ms, verified, "
                                                "hold_from_ms, unverified_set_ms, held_ms, "
                                                "seen_boot_ms FROM history_clock WHERE id = 1"));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return std::optional<HistoryClockReading>();
  return std::optional<HistoryClockReading>(
      HistoryClockReading{rows.Text(0), rows.Int64(1), rows.Int64(2), rows.Int64(3) != 0,
                          rows.Int64(4), rows.Int64(5), rows.Int64(6), rows.Int64(7)});
}

base::Status Store::SeeHistoryClock(const std::string& boot_id, int64_t seen_boot_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(seen_boot_ms), V(boot_id)};
  ZUVI_RETURN_IF_ERROR(lease.conn().Exec(
      NoCancel(), "UPDATE history_clock SET seen_boot_ms = ? WHERE id = 1 AND boot_id = ?", args));
  return {};
}

base::Status Store::SetHistoryClock(const HistoryClockReading& reading) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  return InTx(conn, NoCancel(), [&] { return PutReading(conn, NoCancel(), reading); });
}

base::Status Store::StartHistoryClockBoot(const HistoryClockReading& reading) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Status {
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM history_clock_stamps"));
    return PutReading(conn, ctx, reading);
  });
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

base::Status Store::MoveMarkedHistoryTimes(int64_t delta_ms, const HistoryClockReading& reading) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Status {
    {
      const Value args[] = {V(delta_ms), V(kStampedCreated), V(kStampedUpdated), V(kStampedExpiry)};
      ZUVI_RETURN_IF_ERROR(conn.Exec(
          ctx,
          "UPDATE clip_items SET created_ms = CASE WHEN s.times & ?2 THEN created_ms + ?1 ELSE "
          "created_ms END, updated_ms = CASE WHEN s.times & ?3 THEN updated_ms + ?1 ELSE "
          "updated_ms END, expires_ms = CASE WHEN s.times & ?4 AND expires_ms > 0 THEN "
          "max(expires_ms + ?1, 1) ELSE expires_ms END FROM history_clock_stamps s WHERE "
          "s.item_seq = clip_items.seq",
          args));
    }
    // The marked order times are the newest (a capture sorts first), so the walk down the order
    // index to the newest unmarked one passes over the marked ones alone.
    const Value marked[] = {V(kStampedCreated)};
    ZUVI_ASSIGN_OR_RETURN(
        int64_t floor,
        conn.QueryInt64(ctx,
                        "SELECT coalesce((SELECT o.order_ms FROM clip_item_order o WHERE NOT "
                        "EXISTS (SELECT 1 FROM history_clock_stamps s WHERE s.item_seq = "
                        "o.item_seq AND s.times & ?1) ORDER BY o.order_ms DESC, o.item_seq DESC "
                        "LIMIT 1), -9223372036854775808)",
                        marked));
    // As the insert orders a capture: at its creation time, but never before an item stored
    // before it; the marked items are this boot's captures, listed before every unmarked one.
    const Value args[] = {V(floor), V(kStampedCreated)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx,
        "UPDATE clip_item_order SET order_ms = m.t FROM (SELECT o.item_seq AS seq, max(?1, "
        "max(i.created_ms) OVER (ORDER BY o.order_ms, o.item_seq ROWS UNBOUNDED PRECEDING)) AS t "
        "FROM history_clock_stamps s JOIN clip_item_order o ON o.item_seq = s.item_seq JOIN "
        "clip_items i ON i.seq = s.item_seq WHERE s.times & ?2) AS m WHERE "
        "clip_item_order.item_seq = m.seq",
        args));
    ZUVI_RETURN_IF_ERROR(PutReading(conn, ctx, reading));
    ZUVI_RETURN_IF_ERROR(Bump(conn, ctx));
    return {};
  });
}

}  // namespace zuvi::store
