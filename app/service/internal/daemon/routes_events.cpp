// GET /v1/events: the engine's events and the service's own, as they happen, for as long as the
// client listens.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/events.h"
#include "app/service/internal/daemon/reply.h"
#include "base/clock.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

// How often a quiet stream looks whether its client went away.
constexpr int64_t kPollMs = 250;

bool IsResync(const base::Error& err) {
  const engine::Error* e = engine::FindError(err);
  return e != nullptr && e->code == engine::codes::kResyncRequired;
}

void ServeEvents(Service& svc, const base::Context& ctx, httpd::Stream& s) {
  // Subscribed first, so that nothing the service publishes once the stream is open is missed.
  std::shared_ptr<EventFeed::Reader> feed = svc.events().Subscribe();
  base::Result<std::shared_ptr<engine::Subscription>> sub = svc.engine().SubscribeEvents(ctx);
  if (!sub) {
    httpd::Response e = ErrorReply(sub.error());
    if (s.Begin(e.status, {{"Content-Type", e.content_type}},
                static_cast<int64_t>(e.body.size()))) {
      (void)s.Write(e.body);
      (void)s.End();
    }
    return;
  }
  if (!s.Begin(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}, -1)) {
    (*sub)->Close();
    return;
  }
  uint64_t config_seen = svc.config_changes();
  bool open = true;
  while (open && !ctx.Done() && !svc.context().Done()) {
    std::string out;
    auto [wait_ctx, cancel] = base::WithTimeout(svc.context(), kPollMs);
    // An event of the service's own ends the wait early.
    feed->WakeOnEvent([cancel] { cancel(); });
    base::Result<engine::EventPtr> ev = (*sub)->Next(wait_ctx);
    feed->WakeOnEvent(nullptr);
    cancel();
    if (ev) {
      for (const api::Event& e : BridgeEvent(**ev)) out += EventLine(e);
    } else if (IsResync(ev.error())) {
      // This reader fell behind: start over from a fresh subscription and tell the client to
      // reload everything it shows.
      (*sub)->Close();
      sub = svc.engine().SubscribeEvents(ctx);
      if (!sub) break;
      for (const api::Event& e : ResyncEvents(base::RealClock().Now())) out += EventLine(e);
    } else if (ev.error().Is(base::kErrEOF) || svc.context().Done()) {
      open = false;
    }
    for (const api::Event& e : feed->Take()) out += EventLine(e);
    if (uint64_t changes = svc.config_changes(); changes != config_seen) {
      config_seen = changes;
      out += EventLine(api::Event{"config", "", "", base::RealClock().Now()});
    }
    if (!out.empty() && !s.Write(out)) break;
    if (s.PeerClosed()) break;
  }
  if (sub) (*sub)->Close();
  (void)s.End();
}

}  // namespace

void AddEventRoutes(httpd::Router& r, Service& svc) {
  r.HandleStream("GET", "/v1/events",
                 [&svc](const base::Context& ctx, const httpd::Request&, const httpd::Params&,
                        httpd::Stream& s) { ServeEvents(svc, ctx, s); });
}

}  // namespace zuvi::daemon
