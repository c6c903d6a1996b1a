// Service, status, configuration, capabilities, file cache and usage leases.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/records.h"
#include "app/service/internal/daemon/relay_auth.h"
#include "app/service/internal/daemon/reply.h"
#include "base/text.h"
#include "internal/localconfig/json_form.h"
#include "platform/host.h"

#include <optional>
#include <string>

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

struct IdBody {
  std::string id;
};
struct LeaseReply {
  std::string lease;
};
struct ReleaseReply {
  bool last = false;
};
struct SaveConfigBody {
  std::string revision;
  std::optional<std::string> toml;  // required: an absent text would empty the file
};
struct RefreshBody {
  std::string device_id;
};

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::IdBody> {
  static constexpr auto kList = FieldList{Field("id", &zuvi::daemon::IdBody::id)};
};
template <>
struct Fields<zuvi::daemon::LeaseReply> {
  static constexpr auto kList = FieldList{Field("lease", &zuvi::daemon::LeaseReply::lease)};
};
template <>
struct Fields<zuvi::daemon::ReleaseReply> {
  static constexpr auto kList = FieldList{Field("last", &zuvi::daemon::ReleaseReply::last)};
};
template <>
struct Fields<zuvi::daemon::SaveConfigBody> {
  using R = zuvi::daemon::SaveConfigBody;
  static constexpr auto kList = FieldList{Field("revision", &R::revision), Field("toml", &R::toml)};
};
template <>
struct Fields<zuvi::daemon::RefreshBody> {
  static constexpr auto kList =
      FieldList{Field("device_id", &zuvi::daemon::RefreshBody::device_id)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {
namespace {

api::Instance InstanceOf(Service& svc) {
  api::Instance in;
  in.id = svc.id();
  in.pid = platform::CurrentPid();
  in.directory = svc.options().directory;
  in.mode = svc.mode();
  in.started_at_ms = svc.started_at_ms();
  in.leases = svc.lease_count();
  in.retiring = svc.retiring();
  return in;
}

// The device's own entry, its paired and waiting devices, its external channels and the damage of
// its history database, if any.
base::Result<api::Status> StatusOf(Service& svc, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(engine::State st, svc.engine().GetState(ctx));
  api::Status out;
  out.id = st.self.id;
  out.name = st.self.name;
  out.history_damage = st.history_damage;
  out.history_unreadable = st.history_unreadable;
  out.history_disk_full = st.history_disk_full;
  for (const engine::Device& d : st.devices) {
    if (d.trust == "pending") {
      ZUVI_ASSIGN_OR_RETURN(api::PendingPeer p, ToPendingPeer(d));
      out.pending.push_back(std::move(p));
      continue;
    }
    ZUVI_ASSIGN_OR_RETURN(api::PeerStatus p, ToPeerStatus(d));
    out.peers.push_back(std::move(p));
  }
  ZUVI_ASSIGN_OR_RETURN(std::vector<engine::Channel> channels, svc.engine().ListChannels(ctx));
  for (const engine::Channel& c : channels) out.peers.push_back(ToPeerStatus(c));
  return out;
}

config::State ConfigStateOf(Service& svc) {
  config::State st = svc.config().State();
  if (st.resolved_inbox.empty()) st.resolved_inbox = svc.options().state_dir + "/inbox";
  // Whether a key comes from the environment, never the key itself.
  st.config.sync.relay.env_access_key_set =
      !base::TrimSpace(RelayEnvironment::FromProcess().access_key).empty();
  return st;
}

}  // namespace

void AddServiceRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/service", [&svc](const base::Context&, const Request&, const Params&) {
    return JsonReply(InstanceOf(svc));
  });

  r.Handle("POST", "/v1/service/stop",
           [&svc](const base::Context&, const Request& req, const Params&) {
             base::Result<IdBody> body = DecodeBody<IdBody>(req);
             if (!body) return BadRequest(body.error().message());
             if (body->id != svc.id()) {
               return httpd::ErrorResponse(409, "service generation changed", "generation_changed");
             }
             svc.RequestStop();
             return httpd::JsonResponse("{}");
           });

  r.Handle("GET", "/v1/status", [&svc](const base::Context& ctx, const Request&, const Params&) {
    base::Result<api::Status> st = StatusOf(svc, ctx);
    return st ? JsonReply(*st) : ErrorReply(st.error());
  });

  r.Handle("POST", "/v1/devices/refresh",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             base::Result<RefreshBody> body = DecodeBody<RefreshBody>(req);
             if (!body) return BadRequest(body.error().message());
             auto refreshed = svc.engine().RefreshConnections(ctx, body->device_id);
             if (!refreshed) return ErrorReply(refreshed.error());
             base::Result<api::Status> st = StatusOf(svc, ctx);
             return st ? JsonReply(*st) : ErrorReply(st.error());
           });

  r.Handle("POST", "/v1/network/changed",
           [&svc](const base::Context& ctx, const Request&, const Params&) {
             base::Status st = svc.engine().NotifyNetworkChanged(ctx);
             return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
           });

  r.Handle("GET", "/v1/config", [&svc](const base::Context&, const Request&, const Params&) {
    return JsonReply(ConfigStateOf(svc));
  });

  r.Handle(
      "PUT", "/v1/config",
      [&svc](const base::Context&, const Request& req, const Params&) {
        base::Result<SaveConfigBody> body = DecodeBody<SaveConfigBody>(req, kExactBodyReadOptions);
        if (!body) return BadRequest(body.error().message());
        if (!body->toml) return BadRequest("invalid request body: toml is required");
        base::Result<config::State> saved = svc.config().Replace(body->revision, *body->toml);
        if (!saved) return ConfigRefusal(saved.error().message());
        // A whole file may bring plugin secrets in the clear; they are kept sealed.
        (void)svc.SealClearSecrets();
        return JsonReply(ConfigStateOf(svc));
      },
      httpd::Body::kContent);

  r.Handle("GET", "/v1/capabilities",
           [&svc](const base::Context& ctx, const Request&, const Params&) {
             auto caps = svc.engine().GetCapabilities(ctx);
             return caps ? JsonReply(*caps) : ErrorReply(caps.error());
           });

  r.Handle("GET", "/v1/file-cache",
           [&svc](const base::Context& ctx, const Request&, const Params&) {
             base::Result<engine::FileCacheState> st = svc.engine().GetFileCacheState(ctx);
             if (!st) return ErrorReply(st.error());
             api::FileCacheState out;
             out.scope = st->scope;
             out.stored_bytes = st->stored_bytes;
             out.reserved_bytes = st->reserved_bytes;
             for (const engine::CacheFileState& f : st->files) {
               out.files.push_back({.id = f.id,
                                    .size = f.size,
                                    .completed_ms = f.completed_ms,
                                    .available = f.available,
                                    .held = f.held});
             }
             // Received files always go to the engine's own cache here.
             out.custom_destination = false;
             return JsonReply(out);
           });

  // A lease lives as long as its connection: the reply's first JSON value names it, then the
  // connection is held until the client closes it or the service retires.
  r.HandleStream("POST", "/v1/service/leases",
                 [&svc](const base::Context&, const Request& req, const Params&, httpd::Stream& s) {
                   auto refuse = [&s](int status, std::string_view msg, std::string_view reason) {
                     Response e = httpd::ErrorResponse(status, msg, reason);
                     if (s.Begin(e.status, {{"Content-Type", e.content_type}},
                                 static_cast<int64_t>(e.body.size()))) {
                       (void)s.Write(e.body);
                       (void)s.End();
                     }
                   };
                   base::Result<IdBody> body = DecodeBody<IdBody>(req);
                   if (!body) return refuse(400, body.error().message(), "invalid_argument");
                   if (svc.retiring()) return refuse(503, "the service is retiring", "retiring");
                   if (body->id != svc.id()) {
                     return refuse(409, "service generation changed", "generation_changed");
                   }
                   std::string lease = svc.AddLease();
                   base::Result<std::string> text = base::json::Marshal(LeaseReply{lease});
                   if (text && s.Begin(200, {{"Content-Type", "application/json"}}, -1) &&
                       s.Write(*text + "\n")) {
                     s.WaitPeerClosed(svc.context());
                   }
                   svc.RemoveLease(lease, nullptr);
                 });

  r.Handle("DELETE", "/v1/service/leases/{id}",
           [&svc](const base::Context&, const Request& req, const Params& p) {
             base::Result<IdBody> body = DecodeBody<IdBody>(req);
             if (!body) return BadRequest(body.error().message());
             if (body->id != svc.id()) {
               return httpd::ErrorResponse(409, "service generation changed", "generation_changed");
             }
             bool last = false;
             if (!svc.RemoveLease(p.Get("id"), &last)) {
               return httpd::ErrorResponse(404, "no such lease", "not_found");
             }
             return JsonReply(ReleaseReply{last});
           });
}

}  // namespace zuvi::daemon
