#include "engine/observe/apply.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "engine/content/content_hash.h"
#include "engine/content/content_store.h"
#include "engine/core/error.h"
#include "engine/observe/clipboard.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kAppliableImages[] = {
    "image/png", "image/tiff", "image/jpeg", "image/gif", "image/heic", "image/heif", "image/webp"};

bool Contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// What a finished ticket still owes once every lock is released.
struct Clipboard::Emissions {
  std::optional<ApplyAuditFinish> audit;
  std::optional<ProductEvent> history_applied;
  std::optional<ProductEvent> remote_applied;
  ApplyDiagnosticClaim claim;

  void Run(ApplyAuditRecorder& recorder, const Hooks& hooks, const base::Context& ctx) {
    RecordApplyAuditFinish(recorder, audit);
    if (history_applied) hooks.EmitProductEvent(ctx, std::move(*history_applied));
    if (remote_applied) hooks.EmitProductEvent(ctx, std::move(*remote_applied));
    if (!claim.record) return;
    const std::string result = claim.record->result;
    DeliverApplyDiagnostic(ctx, hooks, claim);
    // Only a report logs its apply; an ending without one (EmitCancelledApply) stays quiet.
    hooks.Logf(base::LogLevel::kDebug, "pipeline.completed",
               {{"stage", "apply"}, {"result", result}});
  }
};

// The held item of a received ticket goes back to its holder: unlocked, with this apply state.
// REQUIRES: mu held.
void Clipboard::ReleaseHeldLocked(LiveTicket& t, std::string_view apply_state) {
  if (!t.rc) return;
  nb_.MarkHeldLocked(*t.rc, false, apply_state);
}

// Finishes the live ticket with outcome and the report's code. REQUIRES: obs_mu and mu held.
Clipboard::Emissions Clipboard::FinishTicketLocked(std::string_view outcome,
                                                   std::string_view report_code,
                                                   const ApplyResult& r, const Digest& digest) {
  LiveTicket& t = *ticket_;
  std::string result;
  std::string code;
  if (outcome == apply_outcomes::kApplied) {
    result = "succeeded";
  } else if (outcome == apply_outcomes::kFailed) {
    result = "failed";
    code = report_code.empty() ? std::string(codes::kInternal) : std::string(report_code);
  } else {
    result = "deferred";
    code = std::string(report_code);
  }
  const bool dead = t.dead();
  const int64_t now = clock_.Now();
  if (dead) {
    result = "cancelled";
    code = "cancelled";
  } else {
    NoteApplyAuditFinishLocked(t.audit, t.started_ms, now, false, outcome, code);
  }
  Emissions out;
  // A dead ticket's end was noted when it died; it goes out here unless that already happened.
  out.audit = TakeApplyAuditFinishLocked(t.audit);
  out.claim = ClaimApplyDiagnosticLocked(t.diag, result, code, clock_.MonotonicNanos());
  const bool applied = !dead && outcome == apply_outcomes::kApplied;
  if (applied && t.user_restore) {
    ProductEvent e;
    e.name = "history_applied";
    e.result = "succeeded";
    e.source_kind = t.source_kind;
    out.history_applied = std::move(e);
  }
  if (applied && t.rc && !t.peer_id.empty() && t.channel_id.empty()) {
    ProductEvent e;
    e.name = "remote_content_applied";
    e.result = "succeeded";
    e.content_kind = t.diag.kind;
    e.source_kind = "remote";
    out.remote_applied = std::move(e);
  }
  if (!dead) ReleaseHeldLocked(t, outcome);
  last_apply_ = {r.token, digest, outcome == apply_outcomes::kApplied ? t.history : std::string(),
                 false};
  ticket_.reset();
  gate_.PublishApplyLocked(true);
  nb_.RescheduleReceivedLocked();
  return out;
}

namespace {

base::Status ValidateReport(const ApplyResult& r) {
  const bool applied = r.outcome == apply_outcomes::kApplied;
  if (!applied && r.outcome != apply_outcomes::kFailed && r.outcome != apply_outcomes::kDeferred) {
    return Fail(codes::kInvalidArgument, "unknown outcome");
  }
  if (r.token.empty() || r.error_code.size() > 64 || r.copy_id.size() > 128 ||
      (!r.copy_id.empty() && !applied)) {
    return Fail(codes::kInvalidArgument, "invalid apply result");
  }
  return {};
}

}  // namespace

base::Status Clipboard::Report(const base::Context& ctx, const ApplyResult& r, Emissions* out) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx));
  ZUVI_RETURN_IF_ERROR(ValidateReport(r));
  std::lock_guard obs_lock(obs_mu_);
  const Digest digest = ApplyReportDigest(r);
  {
    std::lock_guard lock(mu_);
    if (!ticket_ || ticket_->token != r.token) {
      if (r.token == last_apply_.token && digest == last_apply_.params) return {};
      return Fail(codes::kConflict, "that apply token is not current");
    }
  }
  const bool applied = r.outcome == apply_outcomes::kApplied;
  std::string key;
  if (applied) {
    // The store lock is taken without mu: a report holds only obs_mu here.
    ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c,
                          content_.LookupContent(r.baseline_lease_id, false));
    key = ContentKey(c.get());
  }
  std::lock_guard lock(mu_);
  // Only a report (under obs_mu, held throughout) clears the ticket, so it is still this one;
  // it may have died meanwhile.
  if (!applied) {
    *out = FinishTicketLocked(r.outcome, r.error_code, r, digest);
    return {};
  }
  LiveTicket& t = *ticket_;
  ObservationState& obs = obs_;
  if (t.dirty || t.dead() || r.epoch != obs.epoch ||
      (!obs.epoch.empty() && obs.seq >= r.sequence)) {
    *out = FinishTicketLocked(apply_outcomes::kFailed, codes::kConflict, r, digest);
    return Fail(codes::kConflict, "the clipboard changed while the content was being applied");
  }
  if (!obs.epoch.empty()) {
    obs.seq = r.sequence;
    obs.baseline = std::move(key);
    obs.baseline_copy_id = r.copy_id;
    obs.last.reset();
  }
  if (t.automatic && t.rc && !t.peer_id.empty()) auto_applied_.NoteLocked(t.peer_id, t.send_seq);
  const std::string history = t.history;
  *out = FinishTicketLocked(apply_outcomes::kApplied, "", r, digest);
  if (!history.empty()) nb_.NotifyObservers("clipboard.pasted", {history});
  return {};
}

std::string ApplyContentKind(const ContentObj* c) {
  if (c == nullptr || c->parts.empty()) return "unknown";
  std::string kind;
  for (const PartRec& p : c->parts) {
    std::string_view k = "text";
    if (p.desc.kind == part_kinds::kFile || p.desc.mime == kDirectoryManifestMIME) {
      k = "files";
    } else if (p.desc.mime.starts_with("image/")) {
      k = "image";
    }
    if (kind.empty()) {
      kind = k;
    } else if (kind != k) {
      return "mixed";
    }
  }
  return kind;
}

bool Appliable(const ContentObj& c, const HostCapabilities& host, bool text, bool images,
               bool files) {
  for (const PartRec& p : c.parts) {
    const std::string& mime = p.desc.mime;
    if (p.desc.kind == part_kinds::kFile || mime == kDirectoryManifestMIME) {
      if (files && host.write_files) return true;
    } else if (std::find(std::begin(kAppliableImages), std::end(kAppliableImages), mime) !=
               std::end(kAppliableImages)) {
      if (images && Contains(host.write_formats, mime)) return true;
    } else if (text && Contains(host.write_formats, mime)) {
      return true;
    }
  }
  return false;
}

Digest ApplyReportDigest(const ApplyResult& r) {
  ContentSha256 h;
  h.UpdateFields({r.outcome, r.baseline_lease_id, r.epoch, std::to_string(r.sequence), r.error_code,
                  r.copy_id});
  return h.Final();
}

uint64_t AutoAppliedSeqs::LastLocked(std::string_view peer_id) const {
  auto it = seq_.find(peer_id);
  return it == seq_.end() ? 0 : it->second;
}

void AutoAppliedSeqs::NoteLocked(std::string_view peer_id, uint64_t seq) {
  auto it = seq_.try_emplace(std::string(peer_id), 0).first;
  if (it->second < seq) it->second = seq;
}

void AutoAppliedSeqs::ForgetLocked(std::string_view peer_id) {
  if (auto it = seq_.find(peer_id); it != seq_.end()) seq_.erase(it);
}

void Clipboard::KillTicketLocked() {
  if (!ticket_ || ticket_->dead()) return;
  LiveTicket& t = *ticket_;
  t.diag.dead = true;
  t.diag.ended_ns = clock_.MonotonicNanos();
  t.ended_ms = clock_.Now();
  // Recorded by EmitCancelledApply (or the report), once no lock is held.
  NoteApplyAuditFinishLocked(t.audit, t.started_ms, t.ended_ms, true, apply_outcomes::kFailed,
                             codes::kCancelled);
  ReleaseHeldLocked(t, apply_states::kAvailable);
  gate_.PublishApplyLocked(true);
  nb_.RescheduleReceivedLocked();
}

void Clipboard::KillReceivedTicketLocked() {
  if (ticket_ && ticket_->history.empty()) KillTicketLocked();
}

void Clipboard::EmitCancelledApply(const base::Context& ctx) {
  std::shared_ptr<LiveTicket> t;
  std::optional<ApplyAuditFinish> audit;
  {
    std::lock_guard lock(mu_);
    t = ticket_;
    if (t) audit = TakeApplyAuditFinishLocked(t->audit);
  }
  RecordApplyAuditFinish(nb_, audit);
  // The shared pointer keeps the ticket's diagnostic state alive even if a report clears it now.
  ::zuvi::engine::EmitCancelledApply(ctx, mu_, t ? &t->diag : nullptr, hooks_, clock_);
}

std::optional<ActiveApply> Clipboard::ActiveApplyLocked() const {
  if (!ticket_) return std::nullopt;
  const LiveTicket& t = *ticket_;
  ActiveApply a;
  a.kind = t.history.empty() ? apply_kinds::kReceived : apply_kinds::kHistory;
  a.history_id = t.history;
  a.receipt_id = t.receipt;
  a.content_id = t.content;
  return a;
}

base::Status Clipboard::ReportApplyResult(const base::Context& ctx, const ApplyResult& r) {
  Emissions out;
  base::Status st = Report(ctx, r, &out);
  out.Run(nb_, hooks_, ctx);
  return st;
}

}  // namespace zuvi::engine
