// The two begins of an apply ticket: BeginApply for a held received item, BeginApplyHistory for a
// stored history item. Both make the ticket under obs_mu and mu, then open its audit use step and
// its trace span once every lock is released.
#include <utility>

#include "base/random.h"
#include "engine/apply.h"
#include "engine/content/content_store.h"
#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/history/history_content.h"
#include "engine/history/history_items.h"
#include "engine/lifecycle.h"
#include "engine/received/received_reader.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

// A ticket just made, and what its begin still owes once the locks are released.
struct Made {
  std::shared_ptr<LiveTicket> t;
  ApplyAuditBegin audit;
  std::optional<base::Context> trace_parent;  // a received item's trace context
};

// The engine's and the host's state tests both begins start with, in their order; only the words
// for a suspension differ. REQUIRES: mu held.
base::Status CheckCanApplyLocked(const Core& core, std::string_view suspended) {
  if (core.life != Lifecycle::kRunning) {
    return Fail(codes::kInvalidState, "the engine is not running");
  }
  if (core.runtime == RuntimeState::kSuspended) return Fail(codes::kSuspended, suspended);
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

// The tests both begins make after their own state checks, in their order. REQUIRES: mu held.
base::Status CheckFreeLocked(const Core& core, std::string_view epoch, uint64_t sequence) {
  if (core.ticket) return Fail(codes::kInUse, "another application is under way");
  return CheckExpectedLocked(core, epoch, sequence);
}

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

// A ticket on content with a new lease, not yet stored. REQUIRES: mu held.
std::shared_ptr<LiveTicket> NewTicketLocked(Core& core, const std::shared_ptr<ContentObj>& c,
                                            Made& made) {
  auto t = std::make_shared<LiveTicket>();
  t->diag.started_ns = core.clock->MonotonicNanos();
  t->diag.kind = ApplyContentKind(c.get());
  t->started_ms = core.clock->Now();
  t->token = core.instance_id + "-" + base::RandomHex(8);
  t->content = c->id;
  t->lease = core.content->NewLease(c);
  made.t = t;
  made.audit.c = c;
  made.audit.start.started_ms = t->started_ms;
  return t;
}

// Opens the ticket's audit use step and its trace span, with no engine lock held. A ticket that
// ended meanwhile records its end at once and ends the span as cancelled.
ApplyTicket Launch(Core& core, Made& made, const base::Context& span_parent) {
  LiveTicket& t = *made.t;
  BeginApplyAudit(*core.nb.audit, core.mu(), t.audit, std::move(made.audit));
  TraceSpanSpec spec;
  spec.name = "zuvi.apply";
  spec.content_kind = t.diag.kind;  // fixed once the ticket is made
  auto [span_ctx, end] = core.hooks.StartSpan(span_parent, spec);
  AttachApplyTrace(core.mu(), t.diag, t.diag.kind, std::move(end));
  return ApplyTicket{t.token, t.content, t.lease};
}

base::Status BeginReceived(Core& core, const ApplyRequest& req, Made& made) {
  std::lock_guard obs_lock(core.obs_mu);
  std::lock_guard lock(core.mu());
  ZUVI_RETURN_IF_ERROR(CheckCanApplyLocked(core, "the host suspended networking"));
  if (!core.settings.value.sync.enabled) return Fail(codes::kSyncDisabled, "sync is paused");
  ZUVI_RETURN_IF_ERROR(CheckFreeLocked(core, req.expected_epoch, req.expected_sequence));
  const int64_t now = core.clock->Now();
  std::shared_ptr<HeldReceipt> rc = core.received_reader->FindLocked(req.receipt_id, now);
  if (!rc) return Fail(codes::kNotFound, "no such received content (it may have expired)");
  if (req.automatic && core.received_reader->AutoApplySupersededLocked(*rc, now)) {
    return Fail(codes::kConflict, "a newer send from this device takes precedence");
  }
  const BackendSwitches sw = PolicyOfLocked(core, rc->backend);
  if (!rc->c || !Appliable(*rc->c, core.host, sw.text, sw.images, sw.files)) {
    return NothingAppliable();
  }
  std::shared_ptr<LiveTicket> t = NewTicketLocked(core, rc->c, made);
  t->receipt = req.receipt_id;
  t->rc = rc;
  t->automatic = req.automatic;
  ApplyAuditStart& a = made.audit.start;
  a.own_trace_id = rc->audit_trace_id;
  a.own_generation = rc->audit_gen;
  a.from_channel = !rc->received.channel_id.empty();
  made.audit.held_history_id = rc->received.history_id;
  made.trace_parent = rc->trace_ctx;
  rc->locked = true;
  rc->received.apply_state = std::string(apply_states::kApplying);
  core.ticket = std::move(t);
  core.events->PublishLocked({event_kinds::kApply, event_kinds::kReceived});
  return {};
}

base::Status BeginHistory(Core& core, const ApplyHistoryRequest& req, Made& made) {
  if (req.history_id.empty()) return Fail(codes::kInvalidArgument, "HistoryID is required");
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> content,
                        core.history_content->Load(req.history_id, false));
  struct Unref {
    Core& core;
    ContentObj& c;
    ~Unref() { core.content->Unref(c); }
  } unref{core, *content};
  auto item = core.storage->Db().GetHistory(req.history_id, core.clock->Now(), false);
  if (!item) return base::Err(HistoryStoreErr(item.error()));

  std::lock_guard obs_lock(core.obs_mu);
  std::lock_guard lock(core.mu());
  ZUVI_RETURN_IF_ERROR(CheckCanApplyLocked(core, "the host suspended the engine"));
  ZUVI_RETURN_IF_ERROR(CheckFreeLocked(core, req.expected_epoch, req.expected_sequence));
  if (!Appliable(*content, core.host, true, true, true)) return NothingAppliable();
  std::shared_ptr<LiveTicket> t = NewTicketLocked(core, content, made);
  t->history = req.history_id;
  t->user_restore = req.user_restore;
  t->source_kind = SourceKindOf(item->OriginKind);
  made.audit.history_id = req.history_id;
  core.ticket = std::move(t);
  core.events->PublishLocked({event_kinds::kApply});
  return {};
}

}  // namespace

base::Result<ApplyTicket> BeginApply(Core& core, LifecycleController& life,
                                     const base::Context& ctx, const ApplyRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  Made made;
  ZUVI_RETURN_IF_ERROR(BeginReceived(core, req, made));
  const base::Context parent =
      made.trace_parent ? *made.trace_parent : base::Context::Background(*core.clock);
  return Launch(core, made, parent);
}

base::Result<ApplyTicket> BeginApplyHistory(Core& core, LifecycleController& life,
                                            const base::Context& ctx,
                                            const ApplyHistoryRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  Made made;
  ZUVI_RETURN_IF_ERROR(BeginHistory(core, req, made));
  // A background context that keeps the caller's trace.
  return Launch(core, made, core.hooks.InheritTrace(base::Context::Background(*core.clock), ctx));
}

}  // namespace zuvi::engine
