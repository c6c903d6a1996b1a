// The two begins of an apply ticket: BeginApply for a held received item, BeginApplyHistory for a
// stored history item. Both make the ticket under obs_mu and mu, then open its audit use step and
// its trace span once every lock is released.
#include <mutex>
#include <utility>

#include "base/random.h"
#include "engine/content/content_store.h"
#include "engine/core/error.h"
#include "engine/history/history_items.h"
#include "engine/observe/apply.h"
#include "engine/observe/clipboard.h"

namespace zuvi::engine {
namespace {

base::Status NothingAppliable() {
  return Fail(codes::kUnsupported, "nothing in this content can be applied here");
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

// The observation position test shared by both begins.
base::Status CheckExpected(const ObservationState& obs, std::string_view epoch, uint64_t sequence) {
  if (epoch != obs.epoch || (!epoch.empty() && sequence != obs.seq)) {
    return Fail(codes::kConflict, "the clipboard changed since the last observation");
  }
  return {};
}

}  // namespace

// A ticket just made, and what its begin still owes once the locks are released.
struct Clipboard::Made {
  std::shared_ptr<LiveTicket> t;
  ApplyAuditBegin audit;
  std::optional<base::Context> trace_parent;  // a received item's trace context
};

// The engine's and the host's state tests both begins start with, in their order; only the words
// for a suspension differ. REQUIRES: mu held.
base::Status Clipboard::CheckCanApplyLocked(const ObserveEngineState& state,
                                            std::string_view suspended) {
  if (!state.running) {
    return Fail(codes::kInvalidState, "the engine is not running");
  }
  if (state.suspended) return Fail(codes::kSuspended, suspended);
  const std::string& a = host_.Locked().apply;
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

// The tests both begins make after their own state checks, in their order. REQUIRES: mu held.
base::Status Clipboard::CheckFreeLocked(std::string_view epoch, uint64_t sequence) {
  if (ticket_) return Fail(codes::kInUse, "another application is under way");
  return CheckExpected(obs_, epoch, sequence);
}

// A ticket on content with a new lease, not yet stored. REQUIRES: mu held.
std::shared_ptr<LiveTicket> Clipboard::NewTicketLocked(const std::shared_ptr<ContentObj>& c,
                                                       Made& made) {
  auto t = std::make_shared<LiveTicket>();
  t->diag.started_ns = clock_.MonotonicNanos();
  t->diag.kind = ApplyContentKind(c.get());
  t->started_ms = clock_.Now();
  t->token = instance_id_ + "-" + base::RandomHex(8);
  t->content = c->id;
  t->lease = content_.NewLease(c);
  made.t = t;
  made.audit.c = c;
  made.audit.start.started_ms = t->started_ms;
  return t;
}

// Opens the ticket's audit use step and its trace span, with no engine lock held. A ticket that
// ended meanwhile records its end at once and ends the span as cancelled.
ApplyTicket Clipboard::Launch(Made& made, const base::Context& span_parent) {
  LiveTicket& t = *made.t;
  BeginApplyAudit(nb_, mu_, t.audit, std::move(made.audit));
  TraceSpanSpec spec;
  spec.name = "zuvi.apply";
  spec.content_kind = t.diag.kind;  // fixed once the ticket is made
  auto [span_ctx, end] = hooks_.StartSpan(span_parent, spec);
  AttachApplyTrace(mu_, t.diag, t.diag.kind, std::move(end));
  return ApplyTicket{t.token, t.content, t.lease};
}

base::Status Clipboard::BeginReceived(const ApplyRequest& req, Made& made) {
  std::lock_guard obs_lock(obs_mu_);
  std::lock_guard lock(mu_);
  const ObserveEngineState state = gate_.StateLocked();
  ZUVI_RETURN_IF_ERROR(CheckCanApplyLocked(state, "the host suspended networking"));
  if (!state.settings->sync.enabled) return Fail(codes::kSyncDisabled, "sync is paused");
  ZUVI_RETURN_IF_ERROR(CheckFreeLocked(req.expected_epoch, req.expected_sequence));
  const int64_t now = clock_.Now();
  std::optional<HeldForApply> rc = nb_.FindHeldLocked(req.receipt_id, now);
  if (!rc) return Fail(codes::kNotFound, "no such received content (it may have expired)");
  if (req.automatic && nb_.AutoApplySupersededLocked(*rc->handle, now)) {
    return Fail(codes::kConflict, "a newer send from this device takes precedence");
  }
  const BackendSwitches sw = BackendSwitchesOf(*state.settings, rc->backend);
  if (!rc->c || !Appliable(*rc->c, host_.Locked(), sw.text, sw.images, sw.files)) {
    return NothingAppliable();
  }
  std::shared_ptr<LiveTicket> t = NewTicketLocked(rc->c, made);
  t->receipt = req.receipt_id;
  t->rc = rc->handle;
  t->peer_id = rc->peer_id;
  t->channel_id = rc->channel_id;
  t->send_seq = rc->send_seq;
  t->automatic = req.automatic;
  ApplyAuditStart& a = made.audit.start;
  a.own_trace_id = rc->audit_trace_id;
  a.own_generation = rc->audit_gen;
  a.from_channel = !rc->channel_id.empty();
  made.audit.held_history_id = rc->history_id;
  made.trace_parent = rc->trace_ctx;
  nb_.MarkHeldLocked(*rc->handle, true, apply_states::kApplying);
  ticket_ = std::move(t);
  gate_.PublishApplyLocked(true);
  return {};
}

base::Status Clipboard::BeginHistory(const base::Context& ctx, const ApplyHistoryRequest& req,
                                     Made& made) {
  if (req.history_id.empty()) return Fail(codes::kInvalidArgument, "HistoryID is required");
  ZUVI_ASSIGN_OR_RETURN(HistoryForApply item, nb_.LoadHistory(ctx, req.history_id));
  const std::shared_ptr<ContentObj>& content = item.c;
  struct Unref {
    ContentStore& store;
    ContentObj& c;
    ~Unref() { store.Unref(c); }
  } unref{content_, *content};

  std::lock_guard obs_lock(obs_mu_);
  std::lock_guard lock(mu_);
  ZUVI_RETURN_IF_ERROR(CheckCanApplyLocked(gate_.StateLocked(), "the host suspended the engine"));
  ZUVI_RETURN_IF_ERROR(CheckFreeLocked(req.expected_epoch, req.expected_sequence));
  if (!Appliable(*content, host_.Locked(), true, true, true)) return NothingAppliable();
  std::shared_ptr<LiveTicket> t = NewTicketLocked(content, made);
  t->history = req.history_id;
  t->user_restore = req.user_restore;
  t->source_kind = SourceKindOf(item.origin_kind);
  made.audit.history_id = req.history_id;
  ticket_ = std::move(t);
  gate_.PublishApplyLocked(false);
  return {};
}

base::Result<ApplyTicket> Clipboard::BeginApply(const base::Context& ctx, const ApplyRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx));
  Made made;
  ZUVI_RETURN_IF_ERROR(BeginReceived(req, made));
  const base::Context parent =
      made.trace_parent ? *made.trace_parent : base::Context::Background(clock_);
  return Launch(made, parent);
}

base::Result<ApplyTicket> Clipboard::BeginApplyHistory(const base::Context& ctx,
                                                       const ApplyHistoryRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx));
  Made made;
  ZUVI_RETURN_IF_ERROR(BeginHistory(ctx, req, made));
  // A background context that keeps the caller's trace.
  return Launch(made, hooks_.InheritTrace(base::Context::Background(clock_), ctx));
}

}  // namespace zuvi::engine
