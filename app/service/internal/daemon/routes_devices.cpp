// Devices: the ones waiting for approval, approving and rejecting them, renaming and unpairing
// paired ones, the sync switch and directions of their bindings, and the sync backends.
#include <utility>
#include <vector>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/records.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

constexpr std::string_view kTrustPending = "pending";

Response PeerReply(const base::Result<engine::Device>& device) {
  if (!device) return ErrorReply(device.error());
  base::Result<api::PeerStatus> peer = ToPeerStatus(*device);
  return peer ? JsonReply(*peer) : ErrorReply(peer.error());
}

Response ListPending(Service& svc, const base::Context& ctx) {
  base::Result<std::vector<engine::Device>> devices = svc.engine().ListDevices(ctx);
  if (!devices) return ErrorReply(devices.error());
  std::vector<api::PendingPeer> out;
  for (const engine::Device& d : *devices) {
    if (d.trust != kTrustPending) continue;
    base::Result<api::PendingPeer> p = ToPendingPeer(d);
    if (!p) return ErrorReply(p.error());
    out.push_back(std::move(*p));
  }
  return JsonReply(out);
}

// The approval names the fingerprint, revision and binding revisions the caller was shown; the
// engine refuses it when any of them changed meanwhile.
Response Approve(Service& svc, const base::Context& ctx, const Request& req,
                 const std::string& id) {
  base::Result<api::Approval> body = DecodeBody<api::Approval>(req);
  if (!body) return BadRequest(body.error().message());
  if (body->fingerprint.empty()) return BadRequest("fingerprint: required");
  if (body->revision <= 0) return BadRequest("revision: required");
  engine::ApproveDeviceRequest ar;
  ar.id = id;
  ar.expected_revision = body->revision;
  ar.expected_fingerprint = body->fingerprint;
  for (const api::BindingApproval& b : body->bindings) {
    ar.bindings.push_back(engine::BindingRequest{b.id, b.revision});
  }
  return PeerReply(svc.engine().ApproveDevice(ctx, ar));
}

// Rejecting forgets a device that asked to pair; a paired device is unpaired, not rejected.
Response Reject(Service& svc, const base::Context& ctx, const std::string& id) {
  base::Result<engine::Device> d = svc.engine().GetDevice(ctx, id);
  if (!d) return ErrorReply(d.error());
  if (d->trust != kTrustPending) {
    return httpd::ErrorResponse(409, "the device is not waiting for approval", "invalid_state");
  }
  base::Status st = svc.engine().UnpairDevice(ctx, engine::UnpairDeviceRequest{id, d->revision});
  return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
}

// With ?revision= the unpairing holds only at that revision; without it, at the current one.
Response Unpair(Service& svc, const base::Context& ctx, const Request& req, const std::string& id) {
  int64_t revision = 0;
  if (req.HasQuery("revision")) {
    base::Result<int64_t> rev = QueryRevision(req);
    if (!rev) return BadRequest(rev.error().message());
    revision = *rev;
  } else {
    base::Result<engine::Device> d = svc.engine().GetDevice(ctx, id);
    if (!d) return ErrorReply(d.error());
    revision = d->revision;
  }
  base::Status st = svc.engine().UnpairDevice(ctx, engine::UnpairDeviceRequest{id, revision});
  return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
}

Response Rename(Service& svc, const base::Context& ctx, const Request& req, const std::string& id) {
  base::Result<api::PeerRename> body = DecodeBody<api::PeerRename>(req);
  if (!body) return BadRequest(body.error().message());
  // An absent name would be read as "", which clears the user's name for the device.
  if (base::Status named = RequireKeys(req, {"name"}); !named) {
    return BadRequest(named.error().message());
  }
  return PeerReply(
      svc.engine().RenameDevice(ctx, engine::RenameDeviceRequest{id, body->revision, body->name}));
}

// Keys present in the edit change their value; absent ones are left as they are.
Response EditBinding(Service& svc, const base::Context& ctx, const Request& req,
                     const std::string& id) {
  base::Result<api::BindingEdit> body = DecodeBody<api::BindingEdit>(req);
  if (!body) return BadRequest(body.error().message());
  engine::UpdateBindingRequest ur;
  ur.id = id;
  ur.expected_revision = body->revision;
  ur.enabled = body->enabled;
  if (body->policy) {
    ur.policy =
        engine::BindingSyncPolicy{body->policy->text, body->policy->images, body->policy->files};
  }
  base::Result<engine::DeviceBinding> b = svc.engine().UpdateBinding(ctx, ur);
  return b ? JsonReply(*b) : ErrorReply(b.error());
}

Response RemoveBinding(Service& svc, const base::Context& ctx, const Request& req,
                       const std::string& id) {
  base::Result<int64_t> rev = QueryRevision(req);
  if (!rev) return BadRequest(rev.error().message());
  base::Status st = svc.engine().RemoveBinding(ctx, id, *rev);
  return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
}

// The engine's sync backends; their IDs are what the pairing routes name as backend_id.
Response SyncBackends(Service& svc, const base::Context& ctx) {
  base::Result<std::vector<engine::SyncBackendInfo>> backends = svc.engine().ListSyncBackends(ctx);
  if (!backends) return ErrorReply(backends.error());
  std::vector<api::SyncBackendInfo> out;
  for (const engine::SyncBackendInfo& b : *backends) {
    out.push_back(api::SyncBackendInfo{b.state, b.id, b.implementation_id, b.transport_kind,
                                       b.pairing, b.external_channels});
  }
  return JsonReply(out);
}

}  // namespace

void AddDeviceRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/pending", [&svc](const base::Context& ctx, const Request&, const Params&) {
    return ListPending(svc, ctx);
  });
  r.Handle("POST", "/v1/pending/{id}/approve",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return Approve(svc, ctx, req, p.Get("id"));
           });
  r.Handle("POST", "/v1/pending/{id}/reject",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             return Reject(svc, ctx, p.Get("id"));
           });
  r.Handle("DELETE", "/v1/peers/{id}",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return Unpair(svc, ctx, req, p.Get("id"));
           });
  r.Handle("PATCH", "/v1/peers/{id}",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return Rename(svc, ctx, req, p.Get("id"));
           });
  r.Handle("PATCH", "/v1/bindings/{id}",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return EditBinding(svc, ctx, req, p.Get("id"));
           });
  r.Handle("GET", "/v1/sync-backends",
           [&svc](const base::Context& ctx, const Request&, const Params&) {
             return SyncBackends(svc, ctx);
           });
  r.Handle("DELETE", "/v1/bindings/{id}",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return RemoveBinding(svc, ctx, req, p.Get("id"));
           });
}

}  // namespace zuvi::daemon
