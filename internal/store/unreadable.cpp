// A damaged file's unreadable items: found once, then passed over by the reads that list and count.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/short_mend.h"
#include "internal/store/store.h"

namespace zuvi::store {
namespace internal {

namespace {

// Where the seqs of a damaged file's items can be read without their rows: two indexes and the
// order rows (whose own table holds nothing but the seq and the order time).
const Sql kSeqSources[] = {
    "SELECT seq FROM clip_items INDEXED BY clip_items_created",
    "SELECT item_seq FROM clip_item_order INDEXED BY clip_item_order_time",
    "SELECT item_seq FROM clip_item_order NOT INDEXED",
};

// Whether the statement's row reads: false when it lies on a lost page.
base::Result<bool> Reads(Conn& conn, const base::Context& ctx, const Sql& sql, int64_t seq) {
  const Value args[] = {V(seq)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx, sql, args));
  base::Result<bool> read = rows.Next();
  if (read) return true;
  if (!read.error().Is(sqldb::kErrDamaged)) return base::Err(std::move(read).error());
  return false;
}

}  // namespace

base::Result<UnreadableItems> FindUnreadable(Conn& conn, const base::Context& ctx) {
  std::vector<int64_t> seqs;
  for (const Sql& source : kSeqSources) {
    ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx, source));
    for (;;) {
      base::Result<bool> more = rows.Next();
      // A lost page ends this source; the others name what lay beyond it.
      if (!more && more.error().Is(sqldb::kErrDamaged)) break;
      if (!more) return base::Err(std::move(more).error());
      if (!*more) break;
      seqs.push_back(rows.Int64(0));
    }
  }
  std::sort(seqs.begin(), seqs.end());
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  UnreadableItems out;
  std::vector<int64_t> readable;
  for (const int64_t seq : seqs) {
    // Every column, so that a row whose overflow pages were lost counts as unreadable too; the
    // order row by its key, not through the order index.
    ZUVI_ASSIGN_OR_RETURN(bool item,
                          Reads(conn, ctx, "SELECT * FROM clip_items WHERE seq = ?", seq));
    bool order = false;
    if (item) {
      ZUVI_ASSIGN_OR_RETURN(
          order, Reads(conn, ctx,
                       "SELECT order_ms FROM clip_item_order NOT INDEXED WHERE item_seq = ?", seq));
    }
    (item && order ? readable : out.seqs).push_back(seq);
  }
  // The readable items whose own rows are whole but some of whose other rows are lost, found as
  // the listings' fill reads them, a batch at a time.
  constexpr size_t kBatch = 256;
  for (size_t from = 0; from < readable.size(); from += kBatch) {
    std::vector<HistoryItem> batch(std::min(kBatch, readable.size() - from));
    for (size_t k = 0; k < batch.size(); ++k) batch[k].Seq = readable[from + k];
    PageDocs docs;
    ZUVI_RETURN_IF_ERROR(FillAll(conn, ctx, batch, /*with_inline=*/false, &docs, &out.partial));
  }
  out.list.assign(JsonIds(out.seqs));
  out.list.readable = JsonIds(readable);
  out.list.lost_tags = JsonIds(out.partial.tags);
  out.list.lost_parts = JsonIds(out.partial.parts);
  out.list.upper = seqs.empty() ? 0 : seqs.back();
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

bool Store::MendFound(const base::Context& ctx) {
  base::Result<db::Handle::Lease> lease = db_->Acquire(ctx);
  return lease && !Damage() && !short_mend_->damaged();
}

void Store::SetOnMended(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(mended_mu_);
  on_mended_ = std::move(fn);
}

void Store::Mended(const std::string& what) {
  std::lock_guard lock(mended_mu_);
  if (on_mended_) on_mended_(what);
}

void Store::ForgetUnreadable() {
  std::lock_guard lock(unreadable_mu_);
  unreadable_.reset();
}

base::Result<int64_t> Store::UnreadableHistoryItems(const base::Context& ctx) {
  if (!Damage()) return 0;
  ZUVI_RETURN_IF_ERROR(UnreadableList(ctx));
  std::lock_guard lock(unreadable_mu_);
  return static_cast<int64_t>(unreadable_->seqs.size() + unreadable_->partial.items.size());
}

}  // namespace zuvi::store
