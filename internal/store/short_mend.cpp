#include "internal/store/short_mend.h"

#include <utility>

#include "internal/store/internal.h"
#include "internal/store/short_index.h"

namespace zuvi::store::internal {

ShortIndexMend::ShortIndexMend(std::filesystem::path index_path)
    : path_(std::move(index_path)), damage_(std::make_shared<sqldb::DamageMark>(path_)) {}

sqldb::Options::Attached ShortIndexMend::Attached() const { return {"short_idx", damage_}; }

base::Status ShortIndexMend::OnWriteLease(db::Conn& conn) {
  if (!damage_->damaged()) return {};
  ZUVI_RETURN_IF_ERROR(RemakeShortIndex(conn, NoCancel(), path_));
  damage_->Clear();
  generation_.fetch_add(1, std::memory_order_acq_rel);
  if (on_remade_) on_remade_();
  return {};
}

base::Status ShortIndexMend::OnSearchLease(db::Conn& conn) {
  const uint64_t now = generation_.load(std::memory_order_acquire);
  if (now == search_seen_) return {};
  ZUVI_RETURN_IF_ERROR(ReattachShortIndex(conn, NoCancel(), path_));
  search_seen_ = now;
  return {};
}

}  // namespace zuvi::store::internal
