// The desktop-update routes: the registered build, its update preferences, checks for a newer
// build and the verified archive the service holds for a token.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/desktop_updates.h"
#include "app/service/internal/daemon/part_stream.h"
#include "app/service/internal/daemon/reply.h"
#include "internal/localapi/records_services.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

constexpr size_t kChunkBytes = 64 * 1024;

Response UpdateError(const base::Error& err) {
  if (err.Is(kErrInvalidRequest)) return BadRequest(err.message());
  // The release service, the download or the verification failed: nothing new is offered.
  return httpd::ErrorResponse(502, err.message(), "unavailable");
}

template <typename T>
Response UpdateReply(const base::Result<T>& r) {
  return r ? JsonReply(*r) : UpdateError(r.error());
}

void StreamArchive(const HeldArchive& archive, httpd::Stream& s) {
  if (!s.Begin(200, {{"Content-Type", "application/gzip"}}, archive.size())) return;
  std::vector<uint8_t> buf(kChunkBytes);
  int64_t sent = 0;
  while (sent < archive.size()) {
    base::Result<size_t> n = archive.ReadAt(buf, sent);
    if (!n) return;  // a short body tells the client the stream broke
    const size_t take =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(*n), archive.size() - sent));
    if (!s.Write(std::string_view(reinterpret_cast<const char*>(buf.data()), take))) return;
    sent += static_cast<int64_t>(take);
  }
  (void)s.End();
}

}  // namespace

void AddUpdateRoutes(httpd::Router& r, Service& svc) {
  DesktopUpdates& u = svc.desktop_updates();
  r.Handle("POST", "/v1/desktop/update/register",
           [&u](const base::Context&, const Request& req, const Params&) {
             base::Result<api::DesktopUpdateRequest> in =
                 DecodeBody<api::DesktopUpdateRequest>(req);
             if (!in) return BadRequest(in.error().message());
             return UpdateReply(u.Register(*in));
           });
  r.Handle(
      "GET", "/v1/desktop/update/status",
      [&u](const base::Context&, const Request&, const Params&) { return JsonReply(u.Status()); });
  r.Handle("POST", "/v1/desktop/update/preferences",
           [&u](const base::Context&, const Request& req, const Params&) {
             base::Result<api::DesktopUpdatePreferences> in =
                 DecodeBody<api::DesktopUpdatePreferences>(req);
             if (!in) return BadRequest(in.error().message());
             return UpdateReply(u.SetPreferences(*in));
           });
  r.Handle("POST", "/v1/desktop/update/candidate",
           [&u](const base::Context&, const Request& req, const Params&) {
             base::Result<api::DesktopUpdateRequest> in =
                 DecodeBody<api::DesktopUpdateRequest>(req);
             if (!in) return BadRequest(in.error().message());
             return UpdateReply(u.Candidate(*in));
           });
  r.Handle("POST", "/v1/desktop/update/check",
           [&u](const base::Context& ctx, const Request& req, const Params&) {
             base::Result<api::DesktopUpdateRequest> in =
                 DecodeBody<api::DesktopUpdateRequest>(req);
             if (!in) return BadRequest(in.error().message());
             return UpdateReply(u.Check(ctx, *in));
           });
  r.HandleStream("GET", "/v1/desktop/update/archive/{token}",
                 [&u](const base::Context&, const Request&, const Params& p, httpd::Stream& s) {
                   std::shared_ptr<const HeldArchive> archive = u.Archive(p.Get("token"));
                   if (!archive) {
                     return SendReply(
                         s, httpd::ErrorResponse(404, "no desktop update archive for that token",
                                                 "not_found"));
                   }
                   StreamArchive(*archive, s);
                 });
}

}  // namespace zuvi::daemon
