// Pairing candidates: devices that paired devices introduced and that are not known here, setting
// their ignored flag, and asking to pair with one (answered once the pairing has ended).
#include <optional>
#include <string>
#include <vector>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/pairing_reply.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

struct CandidateBackendBody {
  std::string backend_id;
};
struct IgnoreBody {
  std::optional<bool> ignored;
};

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::CandidateBackendBody> {
  static constexpr auto kList =
      FieldList{Field("backend_id", &zuvi::daemon::CandidateBackendBody::backend_id)};
};
template <>
struct Fields<zuvi::daemon::IgnoreBody> {
  static constexpr auto kList =
      FieldList{Field("ignored", &zuvi::daemon::IgnoreBody::ignored, kOmitEmpty)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {
namespace {

// The introducers by their names here; one whose name cannot be read is named by its ID.
api::Candidate ToWire(const engine::Candidate& c) {
  api::Candidate w;
  w.id = c.device_id;
  w.backend_id = c.backend_id;
  w.name = c.name;
  for (const engine::Introducer& i : c.introducers) {
    w.introduced_by.push_back(i.name.empty() ? i.device_id : i.name);
  }
  w.last_seen = c.last_seen_ms;
  w.ignored = c.ignored;
  w.requested = c.requested;
  w.requested_until_ms = c.requested_until_ms;
  return w;
}

Response List(Service& svc, const base::Context& ctx) {
  base::Result<std::vector<engine::Candidate>> listed = svc.engine().ListCandidates(ctx);
  if (!listed) return ErrorReply(listed.error());
  std::vector<api::Candidate> out;
  out.reserve(listed->size());
  for (const engine::Candidate& c : *listed) out.push_back(ToWire(c));
  return JsonReply(out);
}

Response Ignore(Service& svc, const base::Context& ctx, const Request& req, const std::string& id) {
  base::Result<IgnoreBody> body = DecodeBody<IgnoreBody>(req);
  if (!body) return BadRequest(body.error().message());
  if (!body->ignored) return BadRequest("ignored: required");
  base::Status st = svc.engine().IgnoreCandidate(ctx, id, *body->ignored);
  return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
}

// The candidate is dialled through the named backend, or without one through the backend it was
// introduced on; the engine keeps asking in the background for a day when this attempt fails.
Response Pair(Service& svc, const base::Context& ctx, const Request& req, const std::string& id) {
  base::Result<CandidateBackendBody> body = DecodeBody<CandidateBackendBody>(req);
  if (!body) return BadRequest(body.error().message());
  std::string backend_id = body->backend_id;
  if (backend_id.empty()) {
    base::Result<std::vector<engine::Candidate>> listed = svc.engine().ListCandidates(ctx);
    if (!listed) return ErrorReply(listed.error());
    for (const engine::Candidate& c : *listed) {
      if (c.device_id == id) {
        backend_id = c.backend_id;
        break;
      }
    }
    if (backend_id.empty()) {
      return ErrorReply(
          engine::NewErr(engine::codes::kNotFound, "no such candidate (it may have expired)"));
    }
  }
  return PairingReply(svc, ctx, [&](const base::Context& c, const std::string& request_id) {
    return svc.engine().PairCandidate(c, engine::PairCandidateRequest{request_id, id, backend_id});
  });
}

}  // namespace

void AddCandidateRoutes(httpd::Router& r, Service& svc) {
  r.Handle(
      "GET", "/v1/candidates",
      [&svc](const base::Context& ctx, const Request&, const Params&) { return List(svc, ctx); });
  r.Handle("POST", "/v1/candidates/{id}/ignore",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return Ignore(svc, ctx, req, p.Get("id"));
           });
  r.Handle("POST", "/v1/candidates/{id}/pair",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return Pair(svc, ctx, req, p.Get("id"));
           });
}

}  // namespace zuvi::daemon
