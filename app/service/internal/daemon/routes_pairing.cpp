// Pairing: this device's pairing code (create, show, withdraw) and ticket, and joining another
// device by its code or by its ticket text. A join answers once its pairing has ended.
#include <optional>
#include <string>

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

struct BackendBody {
  std::string backend_id;
};
struct JoinBody {
  std::string code;
  std::string backend_id;
};
struct PairBody {
  std::string addr;  // the other device's pairing ticket text
  std::string backend_id;
};
struct TicketReply {
  std::string ticket;
};

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::BackendBody> {
  static constexpr auto kList =
      FieldList{Field("backend_id", &zuvi::daemon::BackendBody::backend_id)};
};
template <>
struct Fields<zuvi::daemon::JoinBody> {
  using R = zuvi::daemon::JoinBody;
  static constexpr auto kList =
      FieldList{Field("code", &R::code), Field("backend_id", &R::backend_id)};
};
template <>
struct Fields<zuvi::daemon::PairBody> {
  using R = zuvi::daemon::PairBody;
  static constexpr auto kList =
      FieldList{Field("addr", &R::addr), Field("backend_id", &R::backend_id)};
};
template <>
struct Fields<zuvi::daemon::TicketReply> {
  static constexpr auto kList = FieldList{Field("ticket", &zuvi::daemon::TicketReply::ticket)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {
namespace {

Response CodeReply(const engine::PairingCode& code) {
  return JsonReply(api::Code{code.code, code.expires_at_ms});
}

Response CurrentCode(Service& svc, const base::Context& ctx) {
  base::Result<std::optional<engine::PairingCode>> code = svc.engine().GetPairingCode(ctx);
  if (!code) return ErrorReply(code.error());
  if (!*code) return httpd::ErrorResponse(404, "no pairing code is being offered", "not_found");
  return CodeReply(**code);
}

// Without a backend the engine's default peer-session backend issues the code.
Response NewCode(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<BackendBody> body = DecodeBody<BackendBody>(req);
  if (!body) return BadRequest(body.error().message());
  base::Result<engine::PairingCode> code = svc.engine().CreatePairingCodeVia(ctx, body->backend_id);
  return code ? CodeReply(*code) : ErrorReply(code.error());
}

Response CancelCode(Service& svc, const base::Context& ctx) {
  base::Status st = svc.engine().CancelPairingCode(ctx);
  return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
}

// The ticket is a secret: it is only ever in this reply, never in a log.
Response ExportTicket(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<BackendBody> body = DecodeBody<BackendBody>(req);
  if (!body) return BadRequest(body.error().message());
  base::Result<engine::SensitiveTicket> ticket =
      svc.engine().ExportPairingTicketVia(ctx, body->backend_id);
  if (!ticket) return ErrorReply(ticket.error());
  return JsonReply(TicketReply{std::move(ticket->ticket)});
}

Response Join(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<JoinBody> body = DecodeBody<JoinBody>(req);
  if (!body) return BadRequest(body.error().message());
  if (body->code.empty()) return BadRequest("code: required");
  return PairingReply(svc, ctx, [&](const base::Context& c, const std::string& request_id) {
    return svc.engine().JoinByCode(c,
                                   engine::JoinRequest{body->backend_id, request_id, body->code});
  });
}

// The address the desktop sends is the other device's ticket text, which names where it listens.
Response Pair(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<PairBody> body = DecodeBody<PairBody>(req);
  if (!body) return BadRequest(body.error().message());
  if (body->addr.empty()) return BadRequest("addr: required");
  return PairingReply(svc, ctx, [&](const base::Context& c, const std::string& request_id) {
    return svc.engine().JoinByTicket(
        c, engine::JoinTicketRequest{body->backend_id, request_id, body->addr});
  });
}

}  // namespace

void AddPairingRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/code", [&svc](const base::Context& ctx, const Request&, const Params&) {
    return CurrentCode(svc, ctx);
  });
  r.Handle("POST", "/v1/code", [&svc](const base::Context& ctx, const Request& req, const Params&) {
    return NewCode(svc, ctx, req);
  });
  r.Handle("DELETE", "/v1/code", [&svc](const base::Context& ctx, const Request&, const Params&) {
    return CancelCode(svc, ctx);
  });
  r.Handle("POST", "/v1/pairing-ticket",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return ExportTicket(svc, ctx, req);
           });
  r.Handle("POST", "/v1/join", [&svc](const base::Context& ctx, const Request& req, const Params&) {
    return Join(svc, ctx, req);
  });
  r.Handle("POST", "/v1/peers",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return Pair(svc, ctx, req);
           });
}

}  // namespace zuvi::daemon
