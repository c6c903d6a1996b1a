// Submit of the peer-session backend: target choice, registration, first routes and queueing.
#include <set>
#include <utility>

#include "engine/core/error.h"
#include "engine/devices/directions.h"
#include "engine/peer/peer_backend.h"
#include "engine/peer/peer_send_set.h"
#include "engine/peer/send_source.h"
#include "engine/sync/send_set.h"
#include "internal/store/store.h"

namespace zuvi::engine::peer {

namespace rpc = plugin::rpc;

rpc::Clip PeerSessionBackend::ClipOf(const sync::BackendView& view) const {
  rpc::Clip c;
  if (supports_send_sequence_ && view.send_seq != 0) {
    c.send_seq = view.send_seq;
    c.send_intent = view.manual ? "explicit" : "automatic";
  }
  if (view.set.c) c.source_application = view.set.c->source;
  c.wire_id = view.id;
  c.origin = cfg_.gate->DeviceID();
  c.at_ms = static_cast<uint64_t>(view.ts_ms < 0 ? 0 : view.ts_ms);
  c.hash = view.set.hash;
  int64_t i = 0;
  for (const PartRec* p : SetParts(view.set)) {
    rpc::ClipPart part;
    part.index = i++;
    if (p->desc.kind == part_kinds::kFile) {
      part.kind = "file";
      part.name = p->desc.name;
    } else {
      part.kind = "representation";
      part.mime = p->desc.mime;
    }
    part.size = static_cast<uint64_t>(p->desc.size);
    c.parts.push_back(std::move(part));
  }
  return c;
}

void PeerSessionBackend::QueueDiag(const PeerSendLog& log, std::string_view result,
                                   std::string_view code, int64_t queued_ms) {
  const int64_t ms = cfg_.gate->clock().Now() - queued_ms;
  DiagnosticRecord r;
  r.stage = "send_queue";
  r.result = result;
  r.backend = log.backend();
  r.content_kind = log.kind();
  r.code = code;
  r.duration = ms * 1000000;
  cfg_.gate->hooks().Diagnostic(base::Context::Background(), r);
  const_cast<PeerSendLog&>(log).Queue(result, ms);
}

base::Result<int> PeerSessionBackend::Submit(const base::Context& ctx,
                                             std::shared_ptr<sync::BackendHost> host,
                                             const sync::BackendView& view) {
  auto* dispatcher = dynamic_cast<rpc::PeerDispatcher*>(cfg_.plugin.get());
  if (dispatcher == nullptr) return Fail(codes::kUnsupported, "the backend cannot send");
  PeerGate& gate = *cfg_.gate;
  std::optional<base::Error> refusal;
  bool sync_on = false;
  {
    std::lock_guard lock(gate.mu());
    if (gate.LifecycleLocked() != Lifecycle::kRunning) {
      refusal = NewErr(codes::kInvalidState, "the engine is not running");
    } else if (gate.RuntimeLocked() == RuntimeState::kSuspended) {
      refusal = NewErr(codes::kSuspended, "the host suspended networking");
    }
    sync_on = gate.SettingsLocked().sync.enabled;
  }
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  if (refusal) return base::Err(*refusal);
  if (!sync_on) return Fail(codes::kSyncDisabled, "sync is paused");

  std::vector<PeerSession> sessions = LiveTargets();
  if (!view.devices.empty()) {
    const std::set<std::string> wanted(view.devices.begin(), view.devices.end());
    std::erase_if(sessions, [&](const PeerSession& s) { return !wanted.contains(s.peer_id); });
  }
  std::set<std::string> kept;
  for (const PeerSession& s : sessions) kept.insert(s.peer_id);
  RelayPlans plans = relay_->Plan(kept, view);
  if (sessions.empty() && plans.plans.empty()) {
    if (plans.err) return base::Err(*plans.err);
    return 0;
  }

  struct Planned {
    PeerSession s;
    sync::TargetKey key;
    sync::BackendView view;
    rpc::Clip clip;
  };
  std::vector<Planned> planned;
  store::Store& db = gate.store();
  for (PeerSession& s : sessions) {
    sync::BackendView v = view;
    if (!view.manual) {
      sync::SendSet set = PeerSendSet(db, cfg_.id, s.peer_id, view);
      if (set.empty()) {
        view.filtered = true;
        continue;
      }
      v.set = std::move(set);
    }
    Planned p;
    p.key = sync::TargetKey{cfg_.id, "device", s.peer_id};
    p.clip = ClipOf(v);
    p.view = std::move(v);
    p.s = std::move(s);
    planned.push_back(std::move(p));
  }
  if (planned.empty() && plans.plans.empty()) {
    if (plans.err) return base::Err(*plans.err);
    return 0;
  }

  std::vector<sync::TargetKey> keys;
  for (const Planned& p : planned) keys.push_back(p.key);
  for (const RelayPlan& p : plans.plans) keys.push_back(p.key);
  if (base::Status st = host->Register(keys); !st) return base::Err(st.error());
  for (const Planned& p : planned) host->ReportRoute(p.key, "p2p");
  for (const RelayPlan& p : plans.plans) host->ReportRoute(p.key, "relay");

  std::optional<base::Context> send_ctx;
  {
    std::lock_guard lock(gate.mu());
    send_ctx = gate.SendContextLocked();
  }
  auto queue_job =
      [&](const sync::TargetKey& key, const sync::BackendView& v,
          std::function<void(const base::Context&, std::shared_ptr<PeerSendLog>, int64_t)> body) {
        const int64_t queued_ms = gate.clock().Now();
        auto log = std::make_shared<PeerSendLog>(&gate.hooks(), &gate.clock(),
                                                 std::string(DiagnosticBackend(cfg_.id)),
                                                 DiagnosticContentKind(v.set));
        auto job = std::make_shared<PeerJob>();
        job->submission = v.work_ctx;
        job->manual = v.manual;
        job->supersede = [this, host, key, log, queued_ms] {
          host->Report(key, "superseded", nullptr);
          QueueDiag(*log, "superseded", "", queued_ms);
        };
        job->cancelled = [this, host, key, log, queued_ms](const base::Error& err) {
          const base::Error e = AsError(err);
          host->Report(key, "failed", &e);
          QueueDiag(*log, "cancelled", "cancelled", queued_ms);
        };
        job->run = [body = std::move(body), log, queued_ms](const base::Context& job_ctx) {
          body(job_ctx, log, queued_ms);
        };
        const bool started = send_ctx && queues_.Enqueue(key.id, job, *send_ctx);
        if (!started) {
          host->Report(key, "failed", &ErrClosed());
          QueueDiag(*log, "cancelled", "cancelled", queued_ms);
        }
      };
  for (Planned& p : planned) {
    queue_job(
        p.key, p.view,
        [this, host, s = p.s, key = p.key, v = p.view, clip = p.clip](
            const base::Context& job_ctx, std::shared_ptr<PeerSendLog> log, int64_t queued_ms) {
          RunSessionJob(job_ctx, host, s, key, v, clip, std::move(log), queued_ms);
        });
  }
  for (RelayPlan& plan : plans.plans) {
    WakePeer(plan.peer_id);
    queue_job(plan.key, plan.view,
              [this, host, plan](const base::Context& job_ctx, std::shared_ptr<PeerSendLog> log,
                                 int64_t queued_ms) {
                RunRelayJob(job_ctx, host, plan, std::move(log), queued_ms);
              });
  }
  return static_cast<int>(keys.size());
}

}  // namespace zuvi::engine::peer
