// A damaged file's unreadable items: found once, then passed over by the reads that list and count.

#include <memory>
#include <mutex>
#include <string>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {
namespace internal {

base::Result<UnreadableItems> FindUnreadable(Conn& conn, const base::Context& ctx) {
  std::vector<int64_t> seqs;
  {
    // The order rows in key order, which is how a damaged file's listings read them: not through
    // the order index, whose pages may be the ones lost.
    ZUVI_ASSIGN_OR_RETURN(
        Rows rows,
        conn.Query(ctx, "SELECT item_seq FROM clip_item_order NOT INDEXED ORDER BY item_seq"));
    ZUVI_RETURN_IF_ERROR(ReadInt64s(rows, seqs));
  }
  UnreadableItems out;
  for (const int64_t seq : seqs) {
    const Value args[] = {V(seq)};
    // Every column, so that a row whose overflow pages were lost counts as unreadable too.
    ZUVI_ASSIGN_OR_RETURN(Rows rows,
                          conn.Query(ctx, "SELECT * FROM clip_items WHERE seq = ?", args));
    base::Result<bool> read = rows.Next();
    if (read) continue;
    if (!read.error().Is(sqldb::kErrDamaged)) return base::Err(std::move(read).error());
    out.seqs.push_back(seq);
  }
  out.list = JsonIds(out.seqs);
  return out;
}

}  // namespace internal

base::Result<std::shared_ptr<const std::string>> Store::UnreadableList(const base::Context& ctx) {
  std::lock_guard lock(unreadable_mu_);
  if (!unreadable_) {
    ZUVI_ASSIGN_OR_RETURN(auto lease, search_->Acquire(ctx));
    ZUVI_ASSIGN_OR_RETURN(internal::UnreadableItems found,
                          internal::FindUnreadable(lease.conn(), ctx));
    unreadable_ = std::make_shared<const internal::UnreadableItems>(std::move(found));
  }
  return std::shared_ptr<const std::string>(unreadable_, &unreadable_->list);
}

base::Result<int64_t> Store::UnreadableHistoryItems(const base::Context& ctx) {
  if (!Damage()) return 0;
  ZUVI_RETURN_IF_ERROR(UnreadableList(ctx));
  std::lock_guard lock(unreadable_mu_);
  return static_cast<int64_t>(unreadable_->seqs.size());
}

}  // namespace zuvi::store
