#include "engine/history/history_restore.h"

#include "engine/content/content_store.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "engine/history/sync_state.h"
#include "internal/store/store.h"

namespace zuvi::engine {

base::Result<RestoreSyncResult> HistoryRestore::SyncRestored(const base::Context& ctx,
                                                             std::string_view apply_token,
                                                             std::string_view lease_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kAny));
  RestoreSyncResult out{true, std::string(dispositions::kNotRequested), "", std::nullopt};
  std::shared_lock<std::shared_mutex> commit = host_.ShareCommits();

  ZUVI_ASSIGN_OR_RETURN(RestoreToSend restore, host_.TakeRestore(apply_token));
  if (!restore.on_restore) return out;

  auto item = db_.GetHistory(restore.history_id, clock_.Now(), false);
  if (!item) {
    out.sync_disposition = dispositions::kFailed;
    out.sync_error = ErrorOf(HistoryStoreErr(item.error()));
    return out;
  }
  // An empty lease names no content; nothing can be sent without it.
  if (lease_id.empty()) {
    out.sync_disposition = dispositions::kFailed;
    out.sync_error = Error{std::string(codes::kNotFound), "no such lease", false, 0};
    return out;
  }
  auto content = content_.LookupContent(lease_id, true);
  if (!content) {
    out.sync_disposition = dispositions::kFailed;
    out.sync_error = ErrorOf(content.error());
    return out;
  }
  std::shared_ptr<ContentObj> c = std::move(*content);
  struct Unref {
    ContentStore& store;
    ContentObj& c;
    ~Unref() { store.Unref(c); }
  } unref{content_, *c};

  auto sent = host_.SendRestored(ctx, restore, c, apply_token, item->SyncBlocked);
  if (!sent) {
    out.sync_disposition = dispositions::kFailed;
    out.sync_error = ErrorOf(sent.error());
    return out;
  }
  out.operation_id = sent->operation_id;
  out.sync_disposition = sent->disposition;
  out.sync_error = sent->sync_error;
  sync_state_.Link(restore.history_id, sent->operation_id, sent->results);
  return out;
}

}  // namespace zuvi::engine
