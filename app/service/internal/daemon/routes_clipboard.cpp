// The clipboard bridge of the desktop: enabling it, writing items, recognising our own write.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
#include "base/fs.h"
#include "base/random.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

Response Unsupported() {
  return httpd::ErrorResponse(501, "the service has no clipboard access", "clipboard_unsupported");
}

}  // namespace

void AddClipboardRoutes(httpd::Router& r, Service& svc) {
  r.Handle("POST", "/v1/desktop/clipboard/enable",
           [&svc](const base::Context&, const Request&, const Params&) {
             return svc.clipboard().Available() ? httpd::JsonResponse("{}") : Unsupported();
           });
  r.Handle(
      "POST", "/v1/desktop/clipboard/match",
      [&svc](const base::Context&, const Request& req, const Params&) {
        if (!svc.clipboard().Available()) return Unsupported();
        base::Result<std::string> mark = base::json::Unmarshal<std::string>(req.body);
        if (!mark) return BadRequest("the body must be the mark as a JSON string");
        return httpd::JsonResponse(svc.clipboard().Matches(*mark) ? "true" : "false");
      },
      httpd::Body::kContent);
  r.Handle(
      "POST", "/v1/desktop/clipboard/apply",
      [&svc](const base::Context& ctx, const Request& req, const Params&) {
        if (!svc.clipboard().Available()) return Unsupported();
        base::Result<api::ClipboardApplicationRequest> in =
            DecodeBody<api::ClipboardApplicationRequest>(req);
        if (!in) return BadRequest(in.error().message());
        if (in->id.empty()) return BadRequest("id: a history item is required");
        engine::RestoreSyncResult restored;
        api::ClipboardApplication out;
        base::Result<std::string> mark = svc.ApplyHistory(ctx, in->id, in->plain, false,
                                                          !in->local_only, &restored, &out.failure);
        if (!mark) {
          // A write that never started is an error of the call; a failed write is an answer.
          if (out.failure.empty()) return ErrorReply(mark.error());
          return JsonReply(out);
        }
        out.mark = *mark;
        return JsonReply(out);
      },
      httpd::Body::kContent);
  r.Handle("POST", "/v1/history/{id}/use",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             if (!svc.clipboard().Available()) return Unsupported();
             engine::RestoreSyncResult restored;
             std::string failure;
             base::Result<std::string> mark =
                 svc.ApplyHistory(ctx, p.Get("id"), false, true, true, &restored, &failure);
             if (!mark) return ErrorReply(mark.error());
             return JsonReply(restored);
           });
  r.Handle("GET", "/v1/clipboard", [&svc](const base::Context&, const Request&, const Params&) {
    if (!svc.clipboard().Available()) return Unsupported();
    Service::ClipboardState st = svc.clipboard_state();
    api::ClipboardView view;
    view.summary = std::move(st.summary);
    view.text = std::move(st.text);
    view.formats = std::move(st.formats);
    view.files = std::move(st.files);
    return JsonReply(view);
  });
  r.Handle(
      "PUT", "/v1/clipboard",
      [&svc](const base::Context& ctx, const Request& req, const Params&) {
        if (!svc.clipboard().Available()) return Unsupported();
        base::Result<api::SetClipboard> in =
            DecodeBody<api::SetClipboard>(req, kStrictBodyReadOptions);
        if (!in) return BadRequest(in.error().message());
        if (!in->text && in->files.empty()) return BadRequest("text or files is required");
        clip::Snapshot s;
        if (in->text) {
          clip::Part part;
          part.format = "text/plain";
          part.data.assign(in->text->begin(), in->text->end());
          s.parts.push_back(std::move(part));
        }
        for (const std::string& path : in->files) {
          if (!path.starts_with("/")) return BadRequest("files: paths must be absolute");
          base::Result<base::FileInfo> info = base::Stat(path);
          if (!info) return BadRequest("files: " + path + " cannot be read");
          std::string name = path.substr(path.rfind('/') + 1);
          s.files.push_back(
              clip::File{name, path, info->IsRegular() ? info->size : 0, info->IsDir()});
        }
        if (base::Status st = svc.clipboard().Apply(ctx, s, base::RandomHex(16)); !st) {
          return ErrorReply(st.error());
        }
        return httpd::JsonResponse("{}");
      },
      httpd::Body::kContent);
}

}  // namespace zuvi::daemon
