#include "app/service/internal/daemon/panel_apply.h"

#include <algorithm>
#include <utility>

#include "app/service/internal/daemon/records.h"
#include "base/json.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

std::unexpected<base::Error> Mismatch(std::string message) {
  return engine::Fail(engine::codes::kIdentityMismatch, std::move(message));
}

// The engine's sync outcome in the wire record (the same keys).
std::optional<api::RestoreSyncResult> ToWire(const engine::RestoreSyncResult& r) {
  base::Result<std::string> text = base::json::Marshal(r);
  if (!text) return std::nullopt;
  base::Result<api::RestoreSyncResult> out = base::json::Unmarshal<api::RestoreSyncResult>(*text);
  if (!out) return std::nullopt;
  return *out;
}

std::vector<std::string> PathsOf(const clip::Snapshot& s) {
  std::vector<std::string> out;
  for (const clip::File& f : s.files) out.push_back(f.path);
  return out;
}

}  // namespace

base::Status PanelApplies::CheckIdentity(std::string_view profile, std::string_view service_id,
                                         bool service_required) const {
  if (std::find(profiles_.begin(), profiles_.end(), profile) == profiles_.end()) {
    return Mismatch("the request names another profile than this service's");
  }
  if ((service_required || !service_id.empty()) && service_id != service_id_) {
    return Mismatch("the request names another service generation");
  }
  return {};
}

PanelApplies::Grant* PanelApplies::FindLocked(std::string_view request_id) {
  for (Grant& g : grants_) {
    if (g.request_id == request_id) return &g;
  }
  return nullptr;
}

void PanelApplies::ReleaseLocked(Grant& g) {
  for (const std::string& lease : g.leases) {
    (void)engine_.ReleaseContent(base::Context::Background(), lease);
  }
  g.leases.clear();
  g.paths.clear();
}

void PanelApplies::RememberLocked(Grant g) {
  if (grants_.size() >= kMaxPanelGrants) {
    ReleaseLocked(grants_.front());
    grants_.pop_front();
  }
  grants_.push_back(std::move(g));
}

base::Result<api::PanelApplyGrant> PanelApplies::Begin(const base::Context& ctx,
                                                       const api::PanelApplyBeginRequest& req) {
  ZUVI_RETURN_IF_ERROR(CheckIdentity(req.profile, req.service_id, false));
  if (req.request_id.empty()) {
    return engine::Fail(engine::codes::kInvalidArgument, "request_id: required");
  }
  if (req.history_id.empty()) {
    return engine::Fail(engine::codes::kInvalidArgument, "history_id: required");
  }
  std::lock_guard lock(mu_);
  if (const Grant* seen = FindLocked(req.request_id)) {
    api::PanelApplyGrant replay = seen->reply;
    replay.replayed = true;
    return replay;
  }
  engine::ApplyHistoryRequest apply;
  apply.history_id = req.history_id;
  ZUVI_ASSIGN_OR_RETURN(engine::ApplyTicket ticket, engine_.BeginApplyHistory(ctx, apply));
  Grant g;
  g.request_id = req.request_id;
  g.local_only = req.local_only;
  g.ticket_lease = ticket.lease_id;
  g.leases.push_back(ticket.lease_id);
  // A refusal after the ticket was made fails the ticket and lets go of what was leased.
  const auto refuse = [&](base::Error err, std::string_view code) {
    engine::ApplyResult r;
    r.token = ticket.token;
    r.outcome = std::string(engine::apply_outcomes::kFailed);
    r.error_code = std::string(code);
    (void)engine_.ReportApplyResult(ctx, r);
    ReleaseLocked(g);
    return base::Err(std::move(err));
  };
  base::Result<engine::ContentHandle> held = engine_.RetainContent(ctx, ticket.content_id);
  if (!held) return refuse(held.error(), engine::ErrorOf(held.error()).code);
  g.leases.push_back(held->lease_id);
  base::Result<clip::Snapshot> snapshot =
      SnapshotOfLease(engine_, ctx, held->content, ticket.lease_id, req.plain, landing_dir_);
  if (!snapshot) return refuse(snapshot.error(), engine::ErrorOf(snapshot.error()).code);
  if (clip::Empty(*snapshot)) {
    if (req.plain) return refuse(base::Error(kErrNoPlain), "plain");
    return refuse(engine::NewErr(engine::codes::kInvalidArgument, "the item has no content"),
                  engine::codes::kInvalidArgument);
  }
  g.paths = PathsOf(*snapshot);
  g.reply.service_id = service_id_;
  g.reply.epoch = service_id_;
  g.reply.token = ticket.token;
  g.reply.has_files = !g.paths.empty();
  g.reply.snapshot = std::move(*snapshot);
  api::PanelApplyGrant out = g.reply;
  RememberLocked(std::move(g));
  return out;
}

base::Result<api::PanelApplyCompleteReply> PanelApplies::Complete(
    const base::Context& ctx, const api::PanelApplyCompleteRequest& req) {
  ZUVI_RETURN_IF_ERROR(CheckIdentity(req.profile, req.service_id, true));
  const bool applied = req.outcome == engine::apply_outcomes::kApplied;
  if (!applied && req.outcome != engine::apply_outcomes::kFailed) {
    return engine::Fail(engine::codes::kInvalidArgument, "outcome: \"applied\" or \"failed\"");
  }
  if (applied && !req.read_back) {
    return engine::Fail(engine::codes::kInvalidArgument, "read_back: required when applied");
  }
  std::lock_guard lock(mu_);
  Grant* g = FindLocked(req.request_id);
  if (g == nullptr || g->reply.token != req.token) {
    return engine::Fail(engine::codes::kNotFound, "no such grant of this service");
  }
  if (g->completed) return *g->completed;

  engine::ApplyResult r;
  r.token = g->reply.token;
  api::PanelApplyCompleteReply reply;
  // The read-back stands for what the clipboard holds now; it names the files the grant wrote
  // and nothing else, so nothing but the engine's own files is read for the baseline.
  const bool same_files = applied && PathsOf(*req.read_back) == g->paths;
  if (applied && same_files) {
    base::Result<std::unique_ptr<ImportInput>> written = ImportInput::From(*req.read_back);
    if (!written) return base::Err(written.error());
    ZUVI_ASSIGN_OR_RETURN(engine::ContentHandle baseline,
                          engine_.ImportContent(ctx, (*written)->input()));
    g->leases.push_back(baseline.lease_id);
    r.outcome = std::string(engine::apply_outcomes::kApplied);
    r.baseline_lease_id = baseline.lease_id;
    r.copy_id = req.read_back->copy_id.substr(0, 128);
  } else {
    r.outcome = std::string(engine::apply_outcomes::kFailed);
    r.error_code = applied ? "conflict" : req.error_code.substr(0, 64);
  }
  base::Status reported = engine_.ReportApplyResult(ctx, r);
  if (!reported) {
    // The clipboard changed under the write: the engine failed the ticket; that is an answer.
    if (engine::ErrorOf(reported.error()).code != engine::codes::kConflict) {
      return base::Err(reported.error());
    }
  } else if (r.outcome == engine::apply_outcomes::kApplied) {
    reply.applied = true;
    if (!g->local_only) {
      base::Result<engine::RestoreSyncResult> sent =
          engine_.SyncRestoredHistory(ctx, g->reply.token, g->ticket_lease);
      engine::RestoreSyncResult restore;
      if (sent) {
        restore = *sent;
      } else {
        // The local restore stands even when nothing could be sent.
        restore.local_applied = true;
        restore.sync_disposition = "not_requested";
      }
      reply.restore = ToWire(restore);
    }
  }
  g->completed = reply;
  // A replay after completion writes nothing, so the content need not be kept for it.
  g->reply.snapshot.parts.clear();
  // Only files that landed on the clipboard are held for it.
  if (!reply.applied || g->paths.empty()) ReleaseLocked(*g);
  return reply;
}

base::Status PanelApplies::Release(const base::Context&, const api::PanelApplyReleaseRequest& req) {
  if (std::find(profiles_.begin(), profiles_.end(), req.profile) == profiles_.end()) {
    return Mismatch("the request names another profile than this service's");
  }
  // A grant of an earlier generation ended with it.
  if (req.service_id != service_id_) return {};
  std::lock_guard lock(mu_);
  for (Grant& g : grants_) {
    if (g.reply.token != req.token) continue;
    for (const std::string& p : req.current_paths) {
      if (std::find(g.paths.begin(), g.paths.end(), p) != g.paths.end()) {
        return engine::Fail(engine::codes::kInvalidState,
                            "the clipboard still holds a file of the grant");
      }
    }
    ReleaseLocked(g);
  }
  return {};
}

size_t PanelApplies::HeldGrants() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(grants_.begin(), grants_.end(),
                                           [](const Grant& g) { return !g.leases.empty(); }));
}

}  // namespace zuvi::daemon
