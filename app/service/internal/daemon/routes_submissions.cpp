// Submissions and operations.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/records.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"
#include "internal/localapi/snapshot_json.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

// A failed submission is still an answer: its result says so in phase and error.
Response SubmissionReply(const base::Status& st, const engine::SubmissionResult& result) {
  if (!st && result.request_id.empty()) return ErrorReply(st.error());
  return JsonReply(result);
}

Response Submit(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<api::SubmitInput> in = DecodeBody<api::SubmitInput>(req, kStrictBodyReadOptions);
  if (!in) return BadRequest(in.error().message());
  std::optional<std::vector<std::string>> devices = in->device_ids;
  bool local_only = in->local_only;
  // An empty target list chooses no device: the content stays here.
  if (devices && devices->empty()) {
    devices.reset();
    local_only = true;
  }
  // An asynchronous submission is answered once admitted ("processing") and left to run; the
  // caller follows it by its request ID.
  engine::SubmissionResult result;
  if (!in->history_id.empty()) {
    engine::SendHistoryRequest sr;
    sr.request_id = in->request_id;
    sr.history_id = in->history_id;
    sr.device_ids = devices;
    sr.answer_once_admitted = in->async;
    base::Status st = svc.engine().SendHistory(ctx, sr, &result);
    return SubmissionReply(st, result);
  }
  if (clip::Empty(in->snapshot)) return BadRequest("the snapshot is empty");
  base::Result<std::unique_ptr<ImportInput>> input = ImportInput::From(in->snapshot);
  if (!input) return ErrorReply(input.error());
  base::Result<engine::ContentHandle> handle = svc.engine().ImportContent(ctx, (*input)->input());
  if (!handle) return ErrorReply(handle.error());
  // The import holds the content now: the decoded bytes go before the commit, so that a large
  // submission is not held twice while it is processed and stored.
  input->reset();
  for (clip::Part& p : in->snapshot.parts) std::vector<uint8_t>().swap(p.data);
  engine::CommitRequest cr;
  cr.request_id = in->request_id;
  cr.lease_id = handle->lease_id;
  cr.device_ids = devices;
  cr.local_only = local_only;
  cr.suppress_cue = in->suppress_cue;
  cr.answer_once_admitted = in->async;
  base::Status st = svc.engine().CommitContent(ctx, cr, &result);
  (void)svc.engine().ReleaseContent(ctx, handle->lease_id);
  return SubmissionReply(st, result);
}

Response Operations(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<std::vector<engine::Operation>> ops = svc.engine().ListOperations(ctx);
  if (!ops) return ErrorReply(ops.error());
  const bool active_only = req.Query("active") == "true";
  const std::string history_id = req.Query("history_id");
  std::vector<engine::Operation> out;
  for (engine::Operation& op : *ops) {
    if (active_only && op.Done()) continue;
    if (!history_id.empty() && op.history_id != history_id) continue;
    out.push_back(std::move(op));
  }
  return JsonReply(out);
}

}  // namespace

void AddSubmissionRoutes(httpd::Router& r, Service& svc) {
  r.Handle(
      "POST", "/v1/submissions",
      [&svc](const base::Context& ctx, const Request& req, const Params&) {
        return Submit(svc, ctx, req);
      },
      httpd::Body::kContent);

  r.Handle("GET", "/v1/submissions/{id}",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             base::Result<engine::SubmissionResult> res =
                 svc.engine().GetSubmission(ctx, p.Get("id"));
             return res ? JsonReply(*res) : ErrorReply(res.error());
           });

  r.Handle("DELETE", "/v1/submissions/{id}",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             base::Status st = svc.engine().CancelSubmission(ctx, p.Get("id"));
             return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
           });

  r.Handle("GET", "/v1/operations",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return Operations(svc, ctx, req);
           });

  r.Handle("GET", "/v1/operations/{id}",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             base::Result<engine::Operation> op = svc.engine().GetOperation(ctx, p.Get("id"));
             return op ? JsonReply(*op) : ErrorReply(op.error());
           });

  r.Handle("POST", "/v1/operations/{id}/discard",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             base::Status st = svc.engine().DiscardReceive(ctx, p.Get("id"));
             return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
           });
}

}  // namespace zuvi::daemon
