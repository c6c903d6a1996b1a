// Writing a stored item to the clipboard through the engine's apply ticket.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/lan_landing.h"
#include "app/service/internal/daemon/records.h"
#include "base/random.h"
#include "engine/core/error.h"

namespace zuvi::daemon {

base::Result<std::string> Service::ApplyHistory(const base::Context& ctx,
                                                std::string_view history_id, bool plain,
                                                bool user_restore, bool sync,
                                                engine::RestoreSyncResult* restored,
                                                std::string* failure) {
  *failure = "";
  if (!clipboard_->Available()) {
    *failure = "unsupported";
    return base::Err(kErrClipboardUnsupported);
  }
  engine::ApplyHistoryRequest req;
  req.user_restore = user_restore;
  req.history_id = std::string(history_id);
  {
    std::lock_guard lock(observe_mu_);
    if (observe_sequence_ > 0) req.expected_epoch = id();
    req.expected_sequence = observe_sequence_;
  }
  ZUVI_ASSIGN_OR_RETURN(engine::ApplyTicket ticket, engine_->BeginApplyHistory(ctx, req));
  struct Release {
    engine::Engine& e;
    std::vector<std::string> leases;
    ~Release() {
      for (const std::string& l : leases) (void)e.ReleaseContent(base::Context::Background(), l);
    }
  } release{*engine_, {ticket.lease_id}};
  auto report_failure = [&](std::string_view word, std::string_view code) {
    *failure = std::string(word);
    engine::ApplyResult r;
    r.token = ticket.token;
    r.outcome = std::string(engine::apply_outcomes::kFailed);
    r.error_code = std::string(code);
    (void)engine_->ReportApplyResult(ctx, r);
  };

  base::Result<engine::ContentHandle> held = engine_->RetainContent(ctx, ticket.content_id);
  if (!held) {
    report_failure("clipboard", engine::ErrorOf(held.error()).code);
    return base::Err(std::move(held).error());
  }
  release.leases.push_back(held->lease_id);
  base::Result<clip::Snapshot> snapshot = SnapshotOfLease(
      *engine_, ctx, held->content, ticket.lease_id, plain, LanLandingDir(opts_.state_dir));
  if (!snapshot) {
    report_failure("clipboard", engine::ErrorOf(snapshot.error()).code);
    return base::Err(std::move(snapshot).error());
  }
  if (clip::Empty(*snapshot)) {
    report_failure(plain ? "plain" : "clipboard", "invalid_argument");
    return engine::Fail(engine::codes::kInvalidArgument,
                        plain ? "the item has no plain text" : "the item has no content");
  }
  const std::string mark = base::RandomHex(16);
  {
    std::lock_guard lock(observe_mu_);
    pending_mark_ = mark;
    pending_token_ = ticket.token;
  }
  base::Status applied = clipboard_->Apply(ctx, *snapshot, mark);
  auto clear_pending = [&] {
    std::lock_guard lock(observe_mu_);
    pending_mark_.clear();
    pending_token_.clear();
  };
  if (base::Status st = applied; !st) {
    clear_pending();
    report_failure("clipboard", "clipboard");
    return base::Err(std::move(st).error());
  }
  // What was written becomes the clipboard's baseline, so it is not captured again when the
  // watcher sees it; a folder in it is the one the item refers to, where it lies. A copy of a
  // folder is told by its copy's identity, which the watcher sees as the write's mark.
  snapshot->copy_id = mark;
  base::Result<std::unique_ptr<ImportInput>> written =
      ImportInput::From(*snapshot, ImportInput::Folders::kReference);
  base::Result<engine::ContentHandle> baseline =
      written ? engine_->ImportContent(ctx, (*written)->input())
              : base::Result<engine::ContentHandle>(base::Err(written.error()));
  if (!baseline) {
    clear_pending();
    report_failure("clipboard", engine::ErrorOf(baseline.error()).code);
    return base::Err(std::move(baseline).error());
  }
  release.leases.push_back(baseline->lease_id);
  {
    std::lock_guard lock(observe_mu_);
    engine::ApplyResult r;
    r.token = ticket.token;
    r.outcome = std::string(engine::apply_outcomes::kApplied);
    r.baseline_lease_id = baseline->lease_id;
    if (observe_sequence_ > 0) {
      r.epoch = id();
      r.sequence = ++observe_sequence_;
    }
    r.copy_id = mark;
    base::Status reported = engine_->ReportApplyResult(ctx, r);
    pending_mark_.clear();
    pending_token_.clear();
    // A folder snapshot's tree is laid out with its content, and goes when that is let go.
    std::string offered;
    if (!plain && IsFolderSnapshot(held->content)) {
      offered = held->lease_id;
      std::erase(release.leases, offered);
    }
    HoldOfferedLocked(mark, std::move(offered));
    ZUVI_RETURN_IF_ERROR(reported);
  }
  if (sync && restored != nullptr) {
    base::Result<engine::RestoreSyncResult> sent =
        engine_->SyncRestoredHistory(ctx, ticket.token, ticket.lease_id);
    if (sent) {
      *restored = *sent;
    } else {
      // The local restore stands even when nothing could be sent.
      restored->local_applied = true;
      restored->sync_disposition = "not_requested";
    }
  }
  return mark;
}

}  // namespace zuvi::daemon
