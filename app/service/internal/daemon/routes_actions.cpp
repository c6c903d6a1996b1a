// Running a plugin action on a history item: the action's text is committed as a new item
// through the engine's submission path and, when asked, applied to the clipboard; an action that
// asks the host to open something, notify or export a file answers with that effect instead.
#include <string>

#include "app/service/internal/daemon/action_output.h"
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
#include "base/random.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

Response RunAction(Service& svc, const base::Context& ctx, const Request& req,
                   const std::string& history_id, const std::string& key) {
  base::Result<api::ActionInput> in = DecodeBody<api::ActionInput>(req, kStrictBodyReadOptions);
  if (!in) return BadRequest(in.error().message());
  engine::RunActionRequest run;
  run.history_id = history_id;
  run.key = key;
  // A call without a request ID is one attempt of its own.
  run.request_id = in->request_id.empty() ? "action:" + base::RandomHex(16) : in->request_id;
  run.cancel_on_context = in->cancel_on_context;
  base::Result<api::ActionOutput> out = RunActionOutput(svc, ctx, run, in->apply);
  return out ? JsonReply(*out) : ErrorReply(out.error());
}

}  // namespace

void AddActionRoutes(httpd::Router& r, Service& svc) {
  r.Handle(
      "POST", "/v1/history/{id}/actions/{key}",
      [&svc](const base::Context& ctx, const Request& req, const Params& p) {
        return RunAction(svc, ctx, req, p.Get("id"), p.Get("key"));
      },
      httpd::Body::kContent);
  // The key goes into the path as it is, so its "/" splits it into two segments.
  r.Handle(
      "POST", "/v1/history/{id}/actions/{plugin}/{action}",
      [&svc](const base::Context& ctx, const Request& req, const Params& p) {
        return RunAction(svc, ctx, req, p.Get("id"), p.Get("plugin") + "/" + p.Get("action"));
      },
      httpd::Body::kContent);
}

}  // namespace zuvi::daemon
