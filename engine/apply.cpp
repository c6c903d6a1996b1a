#include "engine/apply.h"

#include <algorithm>
#include <utility>

#include "base/encoding.h"
#include "base/random.h"
#include "engine/content_hash.h"
#include "engine/content_store.h"
#include "engine/core.h"
#include "engine/error.h"
#include "engine/history_content.h"
#include "engine/history_items.h"
#include "engine/lifecycle.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kAppliableImages[] = {
    "image/png", "image/tiff", "image/jpeg", "image/gif", "image/heic", "image/heif", "image/webp"};

bool Contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// What a finished ticket still owes once every lock is released.
struct Emissions {
  std::optional<ProductEvent> history_applied;
  std::optional<ProductEvent> remote_applied;
  ApplyDiagnosticClaim claim;

  void Run(const Core& core, const base::Context& ctx) {
    if (history_applied) core.hooks.EmitProductEvent(ctx, std::move(*history_applied));
    if (remote_applied) core.hooks.EmitProductEvent(ctx, std::move(*remote_applied));
    if (!claim.record) return;
    if (claim.trace_end) {
      TraceSpanFinish finish;
      finish.result = claim.record->result;
      finish.code = claim.record->code;
      finish.content_kind = claim.record->content_kind;
      claim.trace_end(finish);
    }
    core.hooks.Diagnostic(ctx, *claim.record);
  }
};

// The refusal of the host's apply ability, if any. REQUIRES: mu held.
base::Status CheckApplyAbilityLocked(const Core& core) {
  const std::string& a = core.host.apply;
  if (a == abilities::kAvailable) return {};
  if (a == abilities::kUnavailable) {
    return base::Err(
        NewRetryableErr(codes::kUnavailable, "the host cannot write the clipboard now"));
  }
  if (a == abilities::kPermissionRequired) {
    return Fail(codes::kPermissionDenied, "the system denies writing the clipboard");
  }
  return Fail(codes::kUnsupported, "the host cannot write the clipboard");
}

// The observation position test shared by both begins. REQUIRES: mu held.
base::Status CheckExpectedLocked(const Core& core, std::string_view epoch, uint64_t sequence) {
  if (epoch != core.obs.epoch || (!epoch.empty() && sequence != core.obs.seq)) {
    return Fail(codes::kConflict, "the clipboard changed since the last observation");
  }
  return {};
}

std::string SourceKindOf(std::string_view origin_kind) {
  if (origin_kind == origin_kinds::kAction) return "action";
  if (origin_kind == origin_kinds::kExplicit || origin_kind == origin_kinds::kLocalSystem) {
    return "local";
  }
  if (origin_kind == origin_kinds::kExternal) return "external";
  if (origin_kind == origin_kinds::kMigration) return "migration";
  if (origin_kind == origin_kinds::kRemoteDevice) return "remote";
  return "unknown";
}

// Finishes the live ticket with outcome and the report's code. REQUIRES: obs_mu and mu held.
Emissions FinishTicketLocked(Core& core, std::string_view outcome, std::string_view report_code,
                             const ApplyResult& r, const Digest& digest) {
  LiveTicket& t = *core.ticket;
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
  if (dead) {
    result = "cancelled";
    code = "cancelled";
  }
  Emissions out;
  out.claim = ClaimApplyDiagnosticLocked(t.diag, result, code, core.clock->MonotonicNanos());
  const bool applied = !dead && outcome == apply_outcomes::kApplied;
  if (applied && t.user_restore) {
    ProductEvent e;
    e.name = "history_applied";
    e.result = "succeeded";
    e.source_kind = t.source_kind;
    out.history_applied = std::move(e);
  }
  if (applied && !t.receipt.empty() && !t.peer_id.empty() && t.channel_id.empty()) {
    ProductEvent e;
    e.name = "remote_content_applied";
    e.result = "succeeded";
    e.content_kind = t.diag.kind;
    e.source_kind = "remote";
    out.remote_applied = std::move(e);
  }
  core.last_apply = {r.token, digest,
                     outcome == apply_outcomes::kApplied ? t.history : std::string(), false};
  core.ticket.reset();
  core.events->PublishLocked({event_kinds::kApply, event_kinds::kReceived});
  return out;
}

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

base::Status Report(Core& core, LifecycleController& life, const base::Context& ctx,
                    const ApplyResult& r, Emissions* out) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  ZUVI_RETURN_IF_ERROR(ValidateReport(r));
  std::lock_guard<std::mutex> obs_lock(core.obs_mu);
  const Digest digest = ApplyReportDigest(r);
  {
    std::lock_guard<std::mutex> lock(core.mu());
    if (!core.ticket || core.ticket->token != r.token) {
      if (r.token == core.last_apply.token && digest == core.last_apply.params) return {};
      return Fail(codes::kConflict, "that apply token is not current");
    }
  }
  const bool applied = r.outcome == apply_outcomes::kApplied;
  std::string key;
  if (applied) {
    // The store lock is taken without mu: a report holds only obs_mu here.
    ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c,
                          core.content->LookupContent(r.baseline_lease_id, false));
    key = ContentKey(c.get());
  }
  std::lock_guard<std::mutex> lock(core.mu());
  // Only a report (under obs_mu, held throughout) clears the ticket, so it is still this one;
  // it may have died meanwhile.
  if (!applied) {
    *out = FinishTicketLocked(core, r.outcome, r.error_code, r, digest);
    return {};
  }
  LiveTicket& t = *core.ticket;
  ObservationState& obs = core.obs;
  if (t.dirty || t.dead() || r.epoch != obs.epoch ||
      (!obs.epoch.empty() && obs.seq >= r.sequence)) {
    *out = FinishTicketLocked(core, apply_outcomes::kFailed, codes::kConflict, r, digest);
    return Fail(codes::kConflict, "the clipboard changed while the content was being applied");
  }
  if (!obs.epoch.empty()) {
    obs.seq = r.sequence;
    obs.baseline = std::move(key);
    obs.baseline_copy_id = r.copy_id;
    obs.last.reset();
  }
  if (t.automatic && !t.peer_id.empty()) {
    uint64_t& seen = core.last_auto_applied_seq[t.peer_id];
    if (seen < t.send_seq) seen = t.send_seq;
  }
  const std::string history = t.history;
  *out = FinishTicketLocked(core, apply_outcomes::kApplied, "", r, digest);
  if (!history.empty()) core.nb.plugins->NotifyObservers("clipboard.pasted", {history});
  return {};
}

base::Result<ApplyTicket> BeginHistory(Core& core, LifecycleController& life,
                                       const base::Context& ctx, const ApplyHistoryRequest& req,
                                       std::shared_ptr<LiveTicket>* made) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  if (req.history_id.empty()) return Fail(codes::kInvalidArgument, "HistoryID is required");
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> content,
                        LoadHistoryContentFor(core, req.history_id, false));
  struct Unref {
    Core& core;
    ContentObj& c;
    ~Unref() { core.content->Unref(c); }
  } unref{core, *content};
  auto item = core.storage->Db().GetHistory(req.history_id, core.clock->Now(), false);
  if (!item) return base::Err(HistoryStoreErr(item.error()));

  std::lock_guard<std::mutex> obs_lock(core.obs_mu);
  std::lock_guard<std::mutex> lock(core.mu());
  if (core.life != Lifecycle::kRunning) {
    return Fail(codes::kInvalidState, "the engine is not running");
  }
  if (core.runtime == RuntimeState::kSuspended) {
    return Fail(codes::kSuspended, "the host suspended the engine");
  }
  ZUVI_RETURN_IF_ERROR(CheckApplyAbilityLocked(core));
  if (core.ticket) return Fail(codes::kInUse, "another application is under way");
  ZUVI_RETURN_IF_ERROR(CheckExpectedLocked(core, req.expected_epoch, req.expected_sequence));
  if (!Appliable(*content, core.host, true, true, true)) {
    return Fail(codes::kUnsupported, "nothing in this content can be applied here");
  }
  auto t = std::make_shared<LiveTicket>();
  t->diag.started_ns = core.clock->MonotonicNanos();
  t->diag.kind = ApplyContentKind(content.get());
  t->started_ms = core.clock->Now();
  t->token = core.instance_id + "-" + base::RandomHex(8);
  t->content = content->id;
  t->history = req.history_id;
  t->user_restore = req.user_restore;
  t->source_kind = SourceKindOf(item->OriginKind);
  t->lease = core.content->NewLease(content);
  core.ticket = t;
  core.events->PublishLocked({event_kinds::kApply});
  *made = t;
  return ApplyTicket{t->token, t->content, t->lease};
}

}  // namespace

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
  const uint8_t zero = 0;
  const std::span<const uint8_t> sep(&zero, 1);
  h.Update(r.outcome);
  h.Update(sep);
  h.Update(r.baseline_lease_id);
  h.Update(sep);
  h.Update(r.epoch);
  h.Update(sep);
  h.Update(std::to_string(r.sequence));
  h.Update(sep);
  h.Update(r.error_code);
  h.Update(sep);
  h.Update(r.copy_id);
  return h.Final();
}

void KillTicketLocked(Core& core) {
  if (!core.ticket || core.ticket->dead()) return;
  LiveTicket& t = *core.ticket;
  t.diag.dead = true;
  t.diag.ended_ns = core.clock->MonotonicNanos();
  t.ended_ms = core.clock->Now();
  core.events->PublishLocked({event_kinds::kApply, event_kinds::kReceived});
}

void EmitCancelledApplyOf(Core& core, const base::Context& ctx) {
  std::shared_ptr<LiveTicket> t;
  {
    std::lock_guard<std::mutex> lock(core.mu());
    t = core.ticket;
  }
  // The shared pointer keeps the ticket's diagnostic state alive even if a report clears it now.
  EmitCancelledApply(ctx, core.mu(), t ? &t->diag : nullptr, core.hooks, *core.clock);
}

std::optional<ActiveApply> ActiveApplyLocked(const Core& core) {
  if (!core.ticket) return std::nullopt;
  const LiveTicket& t = *core.ticket;
  ActiveApply a;
  a.kind = t.history.empty() ? apply_kinds::kReceived : apply_kinds::kHistory;
  a.history_id = t.history;
  a.receipt_id = t.receipt;
  a.content_id = t.content;
  return a;
}

base::Result<ApplyTicket> BeginApplyHistory(Core& core, LifecycleController& life,
                                            const base::Context& ctx,
                                            const ApplyHistoryRequest& req) {
  std::shared_ptr<LiveTicket> made;
  auto ticket = BeginHistory(core, life, ctx, req, &made);
  if (!made) return ticket;
  // The span starts with no engine lock held; a ticket that ended meanwhile ends it at once.
  TraceSpanSpec spec;
  spec.name = "zuvi.apply";
  spec.content_kind = made->diag.kind;
  const base::Context bg = core.hooks.InheritTrace(base::Context::Background(*core.clock), ctx);
  auto [span_ctx, end] = core.hooks.StartSpan(bg, spec);
  AttachApplyTrace(core.mu(), made->diag, made->diag.kind, std::move(end));
  return ticket;
}

base::Status ReportApplyResult(Core& core, LifecycleController& life, const base::Context& ctx,
                               const ApplyResult& r) {
  Emissions out;
  base::Status st = Report(core, life, ctx, r, &out);
  out.Run(core, ctx);
  return st;
}

}  // namespace zuvi::engine
