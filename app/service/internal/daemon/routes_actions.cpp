// Running a plugin action on a history item: the action's text is committed as a new item
// through the engine's submission path and, when asked, applied to the clipboard; an action that
// asks the host to open something, notify or export a file answers with that effect instead.
#include <string>

#include "app/service/internal/daemon/clipboard.h"
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/records.h"
#include "app/service/internal/daemon/reply.h"
#include "base/random.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

// The same record in another type with the same JSON form.
template <typename To, typename From>
base::Result<To> Convert(const From& from) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(from));
  return base::json::Unmarshal<To>(text);
}

// Why applying the action's item failed, as an engine error record.
api::EngineError ApplyError(const base::Error& err) {
  api::EngineError out;
  if (err.Is(kErrClipboardUnsupported)) {
    out.code = std::string(engine::codes::kUnsupported);
    out.message = err.message();
    return out;
  }
  const engine::Error e = engine::ErrorOf(err);
  out.code = e.code;
  out.message = e.message;
  out.retryable = e.retryable;
  out.retry_after_ms = e.retry_after_ms;
  return out;
}

Response RunAction(Service& svc, const base::Context& ctx, const Request& req,
                   const std::string& history_id, const std::string& key) {
  base::Result<api::ActionInput> in = DecodeBody<api::ActionInput>(req);
  if (!in) return BadRequest(in.error().message());
  engine::RunActionRequest run;
  run.history_id = history_id;
  run.key = key;
  // A call without a request ID is one attempt of its own.
  run.request_id = in->request_id.empty() ? "action:" + base::RandomHex(16) : in->request_id;
  run.cancel_on_context = in->cancel_on_context;
  engine::ActionResult result;
  if (base::Status st = svc.engine().RunAction(ctx, run, &result); !st) {
    return ErrorReply(st.error());
  }

  api::ActionOutput out;
  base::Result<api::SubmissionResult> submission =
      Convert<api::SubmissionResult>(result.submission);
  if (!submission) return ErrorReply(submission.error());
  out.submission = std::move(*submission);
  if (result.effect) {
    base::Result<base::json::Value> effect = AsValue(*result.effect);
    if (!effect) return ErrorReply(effect.error());
    out.effect = std::move(*effect);
    if (result.effect->kind == "open_url")
      out.host_open = api::HostOpenEffect{"uri", result.effect->url};
  }
  const std::string& item_id = result.submission.history_id;
  if (item_id.empty()) return JsonReply(out);
  base::Result<engine::HistoryItem> item = svc.engine().GetItem(ctx, item_id);
  if (!item) return ErrorReply(item.error());
  out.item = ToWire(*item);
  // The action succeeded whatever happens now: a failed apply is part of the answer.
  if (in->apply) {
    std::string failure;
    base::Result<std::string> mark =
        svc.ApplyHistory(ctx, item_id, false, false, false, nullptr, &failure);
    out.applied = mark.has_value();
    if (!mark) out.apply_error = ApplyError(mark.error());
  }
  return JsonReply(out);
}

}  // namespace

void AddActionRoutes(httpd::Router& r, Service& svc) {
  r.Handle("POST", "/v1/history/{id}/actions/{key}",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return RunAction(svc, ctx, req, p.Get("id"), p.Get("key"));
           });
  // The key goes into the path as it is, so its "/" splits it into two segments.
  r.Handle("POST", "/v1/history/{id}/actions/{plugin}/{action}",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return RunAction(svc, ctx, req, p.Get("id"), p.Get("plugin") + "/" + p.Get("action"));
           });
}

}  // namespace zuvi::daemon
