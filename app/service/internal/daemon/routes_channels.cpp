// External channels: registering one, pairing with a remote group by its code, the partial
// update of name, switch and auto-apply at a revision, and removal at a revision.
#include <optional>
#include <string>
#include <utility>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/records.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

Response ChannelReply(const base::Result<engine::Channel>& channel) {
  if (!channel) return ErrorReply(channel.error());
  return JsonReply(ToPeerStatus(*channel));
}

// A registration through the API names the group by its name, which is also the remote context
// the backend later resolves.
Response Add(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<api::ChannelAdd> body = DecodeBody<api::ChannelAdd>(req);
  if (!body) return BadRequest(body.error().message());
  if (body->backend_id.empty()) return BadRequest("backend_id: required");
  engine::AddChannelRequest add;
  add.backend_id = body->backend_id;
  add.remote_context.assign(body->name.begin(), body->name.end());
  add.reported_name = body->name;
  return ChannelReply(svc.engine().AddChannel(ctx, add));
}

// A pairing either starts with the group's code or resumes the one the backend has begun (the
// backend is then called without a code).
Response PairChannelRoute(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<api::ChannelPairRequest> body = DecodeBody<api::ChannelPairRequest>(req);
  if (!body) return BadRequest(body.error().message());
  if (body->backend_id.empty()) return BadRequest("backend_id: required");
  if (body->resume && !body->code.empty()) {
    return BadRequest("code: a resumed pairing takes no code");
  }
  if (!body->resume && body->code.empty()) return BadRequest("code: required unless resuming");
  return ChannelReply(
      svc.engine().PairChannel(ctx, engine::PairChannelRequest{body->backend_id, body->code}));
}

// Each key present changes its value, one change after the other from the caller's revision; with
// none present the channel is answered as it stands, if still at that revision.
Response Update(Service& svc, const base::Context& ctx, const Request& req, const std::string& id) {
  base::Result<api::ChannelUpdate> body = DecodeBody<api::ChannelUpdate>(req);
  if (!body) return BadRequest(body.error().message());
  if (body->revision <= 0) return BadRequest("revision: required");
  engine::Engine& e = svc.engine();
  if (!body->name && !body->enabled && !body->auto_apply) {
    base::Result<engine::Channel> ch = e.GetChannel(ctx, id);
    if (ch && ch->revision != body->revision) {
      return ErrorReply(engine::NewErr(engine::codes::kConflict, "the channel changed; reload it"));
    }
    return ChannelReply(ch);
  }
  int64_t revision = body->revision;
  base::Result<engine::Channel> ch = base::Err("no change");
  if (body->name) {
    ch = e.RenameChannel(ctx, engine::RenameChannelRequest{id, revision, *body->name});
    if (!ch) return ErrorReply(ch.error());
    revision = ch->revision;
  }
  if (body->enabled) {
    ch = e.SetChannelEnabled(ctx, engine::SetChannelEnabledRequest{id, revision, *body->enabled});
    if (!ch) return ErrorReply(ch.error());
    revision = ch->revision;
  }
  if (body->auto_apply) {
    ch = e.SetChannelAutoApply(ctx,
                               engine::SetChannelAutoApplyRequest{id, revision, *body->auto_apply});
  }
  return ChannelReply(ch);
}

Response Remove(Service& svc, const base::Context& ctx, const Request& req, const std::string& id) {
  base::Result<int64_t> rev = QueryRevision(req);
  if (!rev) return BadRequest(rev.error().message());
  base::Status st = svc.engine().RemoveChannel(ctx, engine::RemoveChannelRequest{id, *rev});
  return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
}

}  // namespace

void AddChannelRoutes(httpd::Router& r, Service& svc) {
  r.Handle("POST", "/v1/channels",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return Add(svc, ctx, req);
           });
  r.Handle("POST", "/v1/channels/pair",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return PairChannelRoute(svc, ctx, req);
           });
  r.Handle("PATCH", "/v1/channels/{id}",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return Update(svc, ctx, req, p.Get("id"));
           });
  r.Handle("DELETE", "/v1/channels/{id}",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return Remove(svc, ctx, req, p.Get("id"));
           });
}

}  // namespace zuvi::daemon
