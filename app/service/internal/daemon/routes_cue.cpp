// The action cue: the current cue, its dismissal and keep-alive, and triggering one of its
// actions, which runs like any other plugin action under the caller's request ID and ends the cue.
#include <algorithm>
#include <optional>
#include <string>

#include "app/service/internal/daemon/action_output.h"
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
#include "base/random.h"
#include "engine/submit/submissions.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

// Whether the desktop puts the action's result on the clipboard after a run from its own views
// (the post-action "copy"); a run from the cue does the same.
bool CopiesResult(Service& svc, const api::CueActionItem& action) {
  const auto instances = svc.plugin_host().Instances();
  auto it = instances.find(action.plugin_id);
  if (it == instances.end()) return false;
  for (const plugin::ActionSpec& a : it->second->Spec().actions) {
    if (action.key != action.plugin_id + "/" + a.id) continue;
    return std::ranges::find(a.post_actions, "copy") != a.post_actions.end();
  }
  return false;
}

Response Trigger(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<api::CueTriggerRequest> in = DecodeBody<api::CueTriggerRequest>(req);
  if (!in) return BadRequest(in.error().message());
  // A call without a request ID is one attempt of its own.
  const std::string request_id =
      in->request_id.empty() ? "cue:" + base::RandomHex(16) : in->request_id;
  // Checked before the cue is taken, so that a refused request leaves it in place.
  if (!engine::ValidCallerRequestID(request_id)) {
    return BadRequest("invalid submission RequestID");
  }
  base::Result<std::optional<CueState::Chosen>> chosen =
      svc.cues().Take(in->cue_id, in->action_key);
  if (!chosen) return ErrorReply(chosen.error());
  if (!*chosen) return JsonReply(api::CueTriggerResponse{});  // no cue to trigger

  engine::RunActionRequest run;
  run.history_id = (*chosen)->slot.history_id;
  run.key = (*chosen)->action.key;
  run.request_id = request_id;
  base::Result<api::ActionOutput> out =
      RunActionOutput(svc, ctx, run, CopiesResult(svc, (*chosen)->action));
  if (!out) return ErrorReply(out.error());
  return JsonReply(api::CueTriggerResponse{true, std::move(*out)});
}

}  // namespace

void AddCueRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/cue", [&svc](const base::Context&, const Request&, const Params&) {
    return JsonReply(api::CueState{svc.cues().Current()});
  });
  r.Handle("POST", "/v1/cue/trigger",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return Trigger(svc, ctx, req);
           });
  r.Handle("POST", "/v1/cue/{id}/dismiss",
           [&svc](const base::Context&, const Request&, const Params& p) {
             base::Status st = svc.cues().Dismiss(p.Get("id"));
             return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
           });
  // A cue that is no longer current answers without a slot, which tells the client it ended.
  r.Handle("POST", "/v1/cue/{id}/keepalive",
           [&svc](const base::Context&, const Request&, const Params& p) {
             return JsonReply(api::CueState{svc.cues().KeepAlive(p.Get("id"))});
           });
}

}  // namespace zuvi::daemon
