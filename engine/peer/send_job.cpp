// The send jobs of the peer-session backend: route choice when a job starts, the capability
// checks against the receiving device, the attempts over the session with their retries on a
// surviving session, and the relay sends.
#include <utility>

#include "base/random.h"
#include "engine/core.h"
#include "engine/core/diagnostics.h"
#include "engine/core/error.h"
#include "engine/lifecycle.h"
#include "engine/peer/peer_backend.h"
#include "engine/peer/send_source.h"
#include "engine/sync/receive_util.h"
#include "engine/sync/reports.h"
#include "internal/store/store.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::peer {

namespace rpc = plugin::rpc;

namespace {

const base::Error& ErrOriginalImages() {
  static const base::Error err = NewErr(
      codes::kUnsupported, "the receiving device needs a newer version to receive original images");
  return err;
}

bool NeedsOriginalImagesV2(std::string_view mime) {
  return mime == "image/gif" || mime == "image/heic" || mime == "image/heif" ||
         mime == "image/webp";
}

// The submission context of a job: cancelled when the job's context or the submission ends.
struct JobContext {
  base::Context ctx;
  base::CancelFunc cancel;
  base::CallbackHandle watch;
  JobContext(const base::Context& job_ctx, const std::optional<base::Context>& submission)
      : ctx(base::Context::Background()) {
    auto [c, cancel_fn] = base::WithCancel(job_ctx);
    ctx = c;
    cancel = cancel_fn;
    if (submission) watch = submission->OnDone([cancel_fn] { cancel_fn(); });
  }
  ~JobContext() {
    watch.Stop();
    cancel();
  }
};

}  // namespace

bool RecoverablePeerSendError(const base::Error& err) {
  if (err.Is(rpc::kErrConnClosed)) return true;
  const rpc::Error* e = rpc::AsRPC(err);
  if (e == nullptr) return false;
  return e->code == rpc::kCodeUnavailable || e->code == "timeout" ||
         e->code == rpc::kCodeNotFound || e->code == rpc::kCodeConflict;
}

Outcome PeerSessionBackend::SendOutcome(const base::Context& job_ctx, const base::Context& send_ctx,
                                        const base::Error* err) {
  if (err == nullptr) return {"succeeded", ""};
  if (SupersededByExplicit(job_ctx)) return {"superseded", ""};
  if (send_ctx.Done()) return {"cancelled", "cancelled"};
  Error e;
  {
    std::lock_guard lock(cfg_.core->mu());
    e = sync::SendFailureLocked(*cfg_.core, err);
  }
  const base::Error classified = ToStatus(e);
  return DiagnosticOutcome(&classified);
}

void PeerSessionBackend::SendDiag(const PeerSendLog& log, const Outcome& o, int64_t since_ms,
                                  bool log_failure) {
  DiagnosticRecord r;
  r.stage = "send";
  r.result = o.result;
  r.backend = log.backend();
  r.content_kind = log.kind();
  r.code = o.code;
  r.duration = (cfg_.core->clock->Now() - since_ms) * 1000000;
  cfg_.core->hooks.Diagnostic(base::Context::Background(), r);
  if (log_failure && o.result == "failed") {
    cfg_.core->hooks.LogPipelineFailure("send", o.result, log.backend(), log.kind(), o.code);
  }
}

Outcome PeerSessionBackend::ReportStartFailure(const base::Context& job_ctx,
                                               const base::Context& send_ctx,
                                               sync::BackendHost& host, const base::Error& err,
                                               const sync::TargetKey& key) {
  if (SupersededByExplicit(job_ctx)) {
    host.Report(key, "superseded", nullptr);
    return {"superseded", ""};
  }
  if (send_ctx.Done()) {
    const base::Error e = CtxErr(send_ctx.Err().error());
    host.Report(key, "failed", &e);
    return {"cancelled", "cancelled"};
  }
  host.Report(key, "failed", &err);
  return {"failed", ErrorOf(err).code};
}

bool PeerSessionBackend::PeerDeliveryAuthorized(const PeerSession& s) {
  Core& core = *cfg_.core;
  {
    std::lock_guard lock(core.mu());
    if (core.life != Lifecycle::kRunning || core.runtime != RuntimeState::kActive ||
        !core.settings->ValueLocked().sync.enabled) {
      return false;
    }
  }
  const std::optional<uint64_t> trust = sessions_->TrustRevision(s.peer_id);
  if (!trust || *trust != s.trust_rev) return false;
  auto b = core.storage->Db().InstanceBinding(s.peer_id, cfg_.id);
  return b && b->SyncEnabled;
}

std::optional<RelayPlan> PeerSessionBackend::RelayPlanForPeer(std::string_view peer_id,
                                                              const sync::BackendView& view) {
  sync::BackendView v = view;
  v.devices = {std::string(peer_id)};
  v.filtered = false;
  RelayPlans plans = relay_->Plan({}, v);
  if (plans.plans.size() != 1) return std::nullopt;
  return std::move(plans.plans[0]);
}

PeerSessionBackend::Preflight PeerSessionBackend::PreflightSendSession(const base::Context& ctx,
                                                                       const PeerSession& s) {
  if (check_send_session_ == nullptr) return {s, "", std::nullopt};
  base::Status st = check_send_session_->CheckSendSession(ctx, s.peer_id, s.conn);
  if (ctx.Done()) return {s, "", CtxErr(ctx.Err().error())};
  if (st) return {s, "", std::nullopt};
  if (!PeerDeliveryAuthorized(s)) {
    return {s, "", NewErr(codes::kPermissionDenied, "peer binding no longer allows this transfer")};
  }
  if (st.error().Is(base::kDeadlineExceeded) || rpc::CodeOf(st.error()) == "timeout") {
    return {s, "idle_probe_timeout", std::nullopt};
  }
  if (auto other = Survivor(s)) return {*other, "", std::nullopt};
  return {s, "session_lost", std::nullopt};
}

std::optional<PeerSession> PeerSessionBackend::AwaitSurvivor(const base::Context& ctx,
                                                             const PeerSession& s) {
  if (dynamic_cast<rpc::PeerRelayBridge*>(cfg_.plugin.get()) == nullptr) return std::nullopt;
  auto [signal, unregister] = sessions_->WatchPeerUp(s.peer_id);
  WakePeer(s.peer_id);
  auto [timer_ctx, cancel] = base::WithTimeout(ctx, kSurvivorWaitMs);
  std::optional<PeerSession> found;
  for (;;) {
    auto b = cfg_.core->storage->Db().InstanceBinding(s.peer_id, cfg_.id);
    if (!b || b->ID != s.binding_id || b->AuthRevision != s.binding_auth_rev ||
        b->State != "authorized" || !b->SyncEnabled) {
      break;
    }
    if ((found = Survivor(s))) break;
    std::unique_lock lock(signal->mu);
    base::Status st = timer_ctx.Wait(lock, signal->cv, [&] { return signal->raised; });
    if (st) {
      signal->raised = false;
      continue;
    }
    lock.unlock();
    if (!ctx.Done()) found = Survivor(s);
    break;
  }
  cancel();
  unregister();
  return found;
}

base::Result<rpc::SendResult> PeerSessionBackend::SendOver(
    const base::Context& ctx, rpc::PeerDispatcher& dispatcher, PeerSendSource& source,
    const PeerSession& s, const sync::BackendView& view, const rpc::Clip& clip) {
  rpc::Send req;
  req.dispatch_id = base::RandomHex(16);
  req.operation_id = view.id;
  req.peer_id = s.peer_id;
  req.connection_id = s.conn;
  req.session_token = s.token;
  req.content_handle = base::RandomHex(32);
  req.clip = clip;
  req.backend_id = cfg_.id;
  req.mode = view.manual ? "explicit" : "automatic";
  if (base::Status st = rpc::Validate(req); !st) return base::Err(st.error());
  return dispatcher.Send(ctx, req, source);
}

Outcome PeerSessionBackend::RunRelaySend(const base::Context& job_ctx,
                                         const base::Context& send_ctx,
                                         std::shared_ptr<sync::BackendHost> host, int64_t queued_ms,
                                         PeerSendLog& log, const RelayPlan& plan) {
  const int64_t began = cfg_.core->clock->Now();
  auto r = relay_->Send(send_ctx, host, queued_ms, plan);
  const Outcome o = SendOutcome(job_ctx, send_ctx, r ? nullptr : &r.error());
  PeerSendLog plan_log(&cfg_.core->hooks, cfg_.core->clock, log.backend(),
                       DiagnosticContentKind(plan.view.set));
  SendDiag(plan_log, o, began, true);
  if (!r) {
    if (o.result == "superseded") {
      host->Report(plan.key, "superseded", nullptr);
    } else {
      host->Report(plan.key, "failed", &r.error());
    }
    return o;
  }
  if (!r->route.empty()) host->ReportRoute(plan.key, r->route);
  const std::string state = r->state.empty() ? "sent" : r->state;
  const std::string stage = r->receipt_stage.empty() ? "relay_stored" : r->receipt_stage;
  if (stage == "remote_received") log.FirstProgress(r->route, "remote_receipt");
  host->ReportReceipt(plan.key, state, stage, nullptr);
  return o;
}

void PeerSessionBackend::RunRelayJob(const base::Context& job_ctx,
                                     std::shared_ptr<sync::BackendHost> host, RelayPlan plan,
                                     std::shared_ptr<PeerSendLog> log, int64_t queued_ms) {
  JobContext jc(job_ctx, plan.view.work_ctx);
  if (jc.ctx.Done()) {
    ReportNotStarted(job_ctx, jc.ctx, *host, plan.key, *log, queued_ms);
    return;
  }
  log->Start();
  QueueDiag(*log, "started", "", queued_ms);
  host->Report(plan.key, "sending", nullptr);
  host->ReportProgress(plan.key, "", 0, plan.view.set.total, 0,
                       static_cast<int64_t>(SetParts(plan.view.set).size()));
  log->Route("relay", "no_session");
  RunRelaySend(job_ctx, jc.ctx, host, queued_ms, *log, plan);
}

void PeerSessionBackend::ReportNotStarted(const base::Context& job_ctx,
                                          const base::Context& send_ctx, sync::BackendHost& host,
                                          const sync::TargetKey& key, PeerSendLog& log,
                                          int64_t queued_ms) {
  if (SupersededByExplicit(job_ctx)) {
    host.Report(key, "superseded", nullptr);
    QueueDiag(log, "superseded", "", queued_ms);
    return;
  }
  const base::Error e = CtxErr(send_ctx.Err().error());
  host.Report(key, "failed", &e);
  QueueDiag(log, "cancelled", "cancelled", queued_ms);
}

void PeerSessionBackend::RunSessionJob(const base::Context& job_ctx,
                                       std::shared_ptr<sync::BackendHost> host, PeerSession s,
                                       sync::TargetKey key, sync::BackendView view, rpc::Clip clip,
                                       std::shared_ptr<PeerSendLog> log, int64_t queued_ms) {
  Core& core = *cfg_.core;
  JobContext jc(job_ctx, view.work_ctx);
  const base::Context& send_ctx = jc.ctx;
  if (send_ctx.Done()) {
    ReportNotStarted(job_ctx, send_ctx, *host, key, *log, queued_ms);
    return;
  }
  const std::vector<const PartRec*> parts = SetParts(view.set);
  log->Start();
  QueueDiag(*log, "started", "", queued_ms);
  host->Report(key, "sending", nullptr);
  host->ReportProgress(key, "", 0, view.set.total, 0, static_cast<int64_t>(parts.size()));

  base::Context traced =
      view.trace_ctx ? core.hooks.InheritTrace(send_ctx, *view.trace_ctx) : send_ctx;
  auto [span_ctx, end_span] = core.hooks.StartSpan(
      traced, TraceSpanSpec{"zuvi.sync.send", "client", "", log->backend(), log->kind()});
  Outcome final{"failed", "internal"};
  auto settle = [&](Outcome o) { final = std::move(o); };

  auto* dispatcher = dynamic_cast<rpc::PeerDispatcher*>(cfg_.plugin.get());
  [&] {
    Preflight pre = PreflightSendSession(span_ctx, s);
    if (pre.err) {
      settle(ReportStartFailure(job_ctx, send_ctx, *host, *pre.err, key));
      return;
    }
    s = pre.session;
    if (!pre.reason.empty()) {
      WakePeer(s.peer_id);
      if (auto plan = RelayPlanForPeer(s.peer_id, view)) {
        log->Route("relay", pre.reason);
        host->ReportRoute(key, "relay");
        settle(RunRelaySend(job_ctx, send_ctx, host, queued_ms, *log, *plan));
        return;
      }
      auto other = AwaitSurvivor(send_ctx, s);
      if (!other) {
        settle(ReportStartFailure(job_ctx, send_ctx, *host,
                                  NewErr(codes::kUnavailable, "peer session did not reconnect"),
                                  key));
        return;
      }
      s = *other;
    }

    bool originals = false;
    for (const PartRec* p : parts) {
      if (p->desc.kind != part_kinds::kFile && sync::IsOriginalImageMime(p->desc.mime)) {
        originals = true;
      }
    }
    if (cfg_.id == sync::kBuiltinP2P && view.set.total > kLargeFileBytes) {
      bool large = false;
      for (const PartRec* p : parts) {
        if (p->desc.kind == part_kinds::kFile && p->desc.size > kLargeFileBytes) large = true;
      }
      auto* lf = dynamic_cast<rpc::PeerLargeFiles*>(cfg_.plugin.get());
      if (large && (lf == nullptr || !lf->SupportsLargeFiles(s.peer_id))) {
        settle(
            ReportStartFailure(job_ctx, send_ctx, *host,
                               NewErr(codes::kLimitExceeded,
                                      "the receiving device needs an update for files over 2 GiB"),
                               key));
        return;
      }
    }
    if (originals) {
      auto* oi = dynamic_cast<rpc::PeerOriginalImages*>(cfg_.plugin.get());
      bool ok = oi != nullptr && oi->SupportsOriginalImages(s.peer_id);
      for (const PartRec* p : parts) {
        if (ok && p->desc.kind != part_kinds::kFile && NeedsOriginalImagesV2(p->desc.mime)) {
          ok = oi->SupportsOriginalImagesV2(s.peer_id);
          break;
        }
      }
      if (!ok) {
        settle(ReportStartFailure(job_ctx, send_ctx, *host, ErrOriginalImages(), key));
        return;
      }
    }

    clip.traceparent = core.hooks.TraceParent(span_ctx);

    const int64_t offered = core.clock->Now();
    if (HedgeOutcome hedged =
            RunHedge(job_ctx, span_ctx, *dispatcher, host, *log, s, view, clip, key, queued_ms);
        hedged.handled) {
      SendDiag(*log, hedged.outcome, offered, true);
      settle(hedged.outcome);
      return;
    }
    P2PFirstOutcome first =
        relay_->SendP2PFirst(span_ctx, clip.traceparent, host, *log, s, view, key, queued_ms);
    if (first.handled) {
      if (!first.route.empty()) host->ReportRoute(key, first.route);
      Outcome o;
      if (first.err) {
        o = SendOutcome(job_ctx, send_ctx, &*first.err);
        if (o.result == "superseded") {
          host->Report(key, "superseded", nullptr);
        } else {
          host->ReportReceipt(key, "failed", first.receipt_stage, &*first.err);
        }
      } else {
        o = {first.state == "discarded" ? "discarded" : "succeeded", ""};
        host->ReportReceipt(key, first.state, first.receipt_stage, nullptr);
      }
      SendDiag(*log, o, offered, true);
      settle(o);
      return;
    }

    log->Route("p2p", "stream");
    for (int attempt = 0; attempt <= 2; ++attempt) {
      const int64_t began = core.clock->Now();
      PeerSendSource source(*this, view, s.conn, s.token, host, key);
      auto r = SendOver(span_ctx, *dispatcher, source, s, view, clip);
      std::optional<base::Error> err;
      if (!r) {
        err = r.error();
        if (originals && rpc::CodeOf(*err) == rpc::kCodeUnsupported) err = ErrOriginalImages();
      }
      const Outcome o = SendOutcome(job_ctx, send_ctx, err ? &*err : nullptr);
      const bool granted = source.Authorized();
      const std::optional<PeerSession> other = err ? Survivor(s) : std::nullopt;
      const bool recoverable = err && RecoverablePeerSendError(r.error());
      const bool retry_after_grant =
          err && granted && other && !send_ctx.Done() && attempt < 2 && recoverable;
      SendDiag(*log, o, began, !retry_after_grant);
      source.Close();
      if (!err) {
        if (r->receipt_stage == "remote_received") {
          log->FirstProgress("p2p", "remote_receipt");
          host->ReportReceipt(key, "sent", "remote_received", nullptr);
        } else if (r->receipt_stage == "remote_discarded") {
          std::optional<base::Error> why;
          if (r->reason == "limit_exceeded") {
            why = NewErr(codes::kLimitExceeded, "receiver size limit exceeded");
          }
          host->ReportReceipt(key, "discarded", "remote_discarded", why ? &*why : nullptr);
        } else {
          host->ReportReceipt(key, "sent", "local_written", nullptr);
        }
        settle(o);
        return;
      }
      if (o.result == "superseded") {
        host->Report(key, "superseded", nullptr);
        settle(o);
        return;
      }
      std::optional<PeerSession> next = other;
      if (!granted && !other && !send_ctx.Done() && recoverable) {
        if (view.manual) {
          if (auto plan = RelayPlanForPeer(s.peer_id, view)) {
            log->Route("relay", "session_lost");
            host->ReportRoute(key, "relay");
            WakePeer(s.peer_id);
            settle(RunRelaySend(job_ctx, send_ctx, host, queued_ms, *log, *plan));
            return;
          }
        }
        if (attempt == 0) next = AwaitSurvivor(send_ctx, s);
      }
      if ((granted && !retry_after_grant) || !next || attempt == 2) {
        host->ReportReceipt(key, "failed", "", &*err);
        settle(o);
        return;
      }
      s = *next;
    }
  }();
  end_span(TraceSpanFinish{final.result, final.code, log->backend(), log->kind(), ""});
}

}  // namespace zuvi::engine::peer
