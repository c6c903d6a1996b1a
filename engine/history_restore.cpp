#include "engine/history_restore.h"

#include <sodium.h>

#include <mutex>
#include <shared_mutex>

#include "engine/content/content_store.h"
#include "engine/engine.h"
#include "engine/history/history_items.h"
#include "engine/neighbours.h"
#include "engine/persist.h"
#include "engine/sync_state.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kRestoreRequestPrefix = "restore-";

Digest Sha256Of(std::string_view text) {
  Digest d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return d;
}

}  // namespace

base::Result<RestoreSyncResult> Engine::SyncRestoredHistory(const base::Context& ctx,
                                                            std::string_view apply_token,
                                                            std::string_view lease_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  RestoreSyncResult out{true, std::string(dispositions::kNotRequested), "", std::nullopt};
  std::shared_lock<std::shared_mutex> commit(life_->commit_gate());

  std::string history_id;
  bool on_restore = false;
  uint64_t generation = 0;
  {
    std::lock_guard lock(core_->mu());
    ApplyDone& last = core_->clipboard->LastApplyLocked();
    if (last.token != apply_token || last.history.empty() || last.resent) {
      return Fail(codes::kConflict, "no successful unsent history restore for this token");
    }
    last.resent = true;  // used up whatever follows
    history_id = last.history;
    on_restore = core_->settings.value.sync.on_restore;
    generation = core_->nb.audit->Generation();
  }
  if (!on_restore) return out;

  auto item = core_->storage->Db().GetHistory(history_id, core_->clock->Now(), false);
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
  auto content = core_->content->LookupContent(lease_id, true);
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
  } unref{*core_->content, *c};

  SubmitRequest req;
  req.restored = true;
  req.history = history_id;
  req.request_id = std::string(kRestoreRequestPrefix) + std::string(apply_token);
  req.origin = origins::kExplicit;
  AuditRecorder& audit = *core_->nb.audit;
  const AuditIds ids = audit.StartSubmission(generation, c.get(), req);
  ProcessedContent pc;
  pc.c = c;
  pc.policy.sync = !item->SyncBlocked;
  DispatchInput in;
  in.pc = &pc;
  in.req = &req;
  in.hash = Sha256Of(req.request_id);
  in.history_id = history_id;
  in.persisted = false;
  in.policy_sync = pc.policy.sync;
  in.trace_id = ids.trace_id;
  in.attempt_id = ids.attempt_id;
  auto sent = core_->nb.dispatch->DispatchProcessed(ctx, in);
  if (!sent) {
    out.sync_disposition = dispositions::kFailed;
    out.sync_error = ErrorOf(sent.error());
    return out;
  }
  out.operation_id = sent->operation_id;
  out.sync_disposition = sent->disposition;
  out.sync_error = sent->sync_error;
  if (sent->operation_id.empty()) {
    audit.RecordSyncSkipped(ids, sent->disposition, sent->sync_error, req, "");
  }
  LinkHistory(*core_, history_id, sent->operation_id, sent->results);
  return out;
}

}  // namespace zuvi::engine
