#include "internal/relayserver/relay.h"

#include "internal/relayserver/admin_protocol.h"
#include "internal/relayserver/control_call.h"
#include "internal/relayserver/control_routes.h"
#include "internal/relayserver/shared_store.h"
#include "internal/relayserver/storage_origin.h"

namespace zuvi::relay {
namespace {

// A storage request's calls share the turns of the access key its URL was granted for, uploads
// apart from downloads.
base::Context ClaimForStorage(const base::Context& ctx, const httpd::Request& req) {
  return ClaimStore(ctx, "storage " + req.method + " " + req.Query("k"));
}

}  // namespace

base::Result<std::unique_ptr<Relay>> Relay::Open(Settings settings, std::unique_ptr<Store> store) {
  if (settings.clock == nullptr) settings.clock = &base::RealClock();
  std::unique_ptr<Relay> r(new Relay());
  RelayCore& core = r->core_;
  core.settings = std::move(settings);
  core.store = ShareStore(std::move(store), core.settings.store_share);
  ZUVI_ASSIGN_OR_RETURN(std::vector<uint8_t> key,
                        core.store->Secret(base::Context::Background(), "storage"));
  core.grants = StorageGrants(std::move(key), core.settings.storage_origin,
                              core.settings.grant_lifetime_ms, core.settings.max_transfer_age_ms);
  // An origin with a path serves the routes below it: https://host/relay/v1/relay/mailboxes/...
  const std::string& origin = core.settings.origin;
  const size_t authority = origin.find("://");
  const size_t slash =
      authority == std::string::npos ? std::string::npos : origin.find('/', authority + 3);
  if (slash != std::string::npos) {
    httpd::Request base;
    ZUVI_RETURN_IF_ERROR(httpd::ParseTarget(std::string_view(origin).substr(slash), base));
    core.base_segments = std::move(base.segments);
  }
  EventBell* bell = &core.bell;
  core.store->OnChange([bell](std::string_view mailbox) {
    if (mailbox.empty()) {
      bell->RingAll();
    } else {
      bell->Ring(mailbox);
    }
  });
  return r;
}

httpd::Response Relay::HandleControl(const base::Context& ctx, const httpd::Request& req,
                                     bool admitted) {
  httpd::Response resp = std::get<httpd::Response>(
      RouteControl(core_, ClaimForControl(core_, ctx, req), req, false, admitted));
  AddCapabilityHeaders(core_.settings, resp);
  return resp;
}

std::optional<Reply> Relay::ReplyControl(const base::Context& ctx, const httpd::Request& req,
                                         bool admitted) {
  if (req.method != "GET") return std::nullopt;
  Reply reply = RouteControl(core_, ClaimForControl(core_, ctx, req), req, true, admitted);
  if (auto* file = std::get_if<FileAnswer>(&reply)) {
    AddCapabilityHeaders(core_.settings, file->head);
  } else {
    AddCapabilityHeaders(core_.settings, std::get<httpd::Response>(reply));
  }
  return reply;
}

std::optional<httpd::Response> Relay::AdmitControl(const base::Context& ctx,
                                                   const httpd::Request& req) {
  std::optional<httpd::Response> refused =
      relay::AdmitControl(core_, ClaimForControl(core_, ctx, req), req);
  if (refused) AddCapabilityHeaders(core_.settings, *refused);
  return refused;
}

BodyTerms Relay::ControlBodyTerms(const httpd::Request& req) const {
  return relay::ControlBodyTerms(core_, req);
}

BodyTerms Relay::StorageBodyTerms(const httpd::Request& req) const {
  return relay::StorageBodyTerms(req);
}

httpd::Response Relay::HandleStorage(const base::Context& ctx, const httpd::Request& req) {
  return relay::HandleStorage(core_, ClaimForStorage(ctx, req), req);
}

std::optional<httpd::Response> Relay::AdmitStorage(const base::Context& ctx,
                                                   const httpd::Request& req) {
  return relay::AdmitStorage(core_, ClaimForStorage(ctx, req), req);
}

std::optional<BodyTarget> Relay::StreamStorage(const base::Context& ctx, const httpd::Request& req,
                                               uint64_t length) {
  return relay::StreamStorage(core_, ClaimForStorage(ctx, req), req, length);
}

std::optional<Reply> Relay::ReplyStorage(const base::Context& ctx, const httpd::Request& req) {
  return relay::ReplyStorage(core_, ClaimForStorage(ctx, req), req);
}

std::string Relay::HandleAdmin(const base::Context& ctx, std::string_view line) {
  return AnswerAdmin(core_, ctx, line);
}

std::variant<StreamGrant, httpd::Response> Relay::AuthorizeStream(const base::Context& ctx,
                                                                  const httpd::Request& req) {
  return relay::AuthorizeStream(core_, ClaimStore(ctx, "events " + AccessKeyHash(req)), req);
}

base::Result<std::vector<std::pair<int64_t, std::string>>> Relay::StreamMessages(
    const base::Context& ctx, const StreamGrant& grant, int64_t after_seq) {
  std::vector<std::pair<int64_t, std::string>> out;
  ZUVI_RETURN_IF_ERROR(SendEventPage(core_, ctx, grant, after_seq,
                                     [&](int64_t seq, std::string_view message) -> base::Status {
                                       out.emplace_back(seq, message);
                                       return {};
                                     }));
  return out;
}

void Relay::RunStream(const base::Context& ctx, const StreamGrant& grant, WebSocket& ws) {
  RunEventStream(core_, ClaimStore(ctx, "events " + grant.key_hash), grant, ws);
}

std::unique_ptr<EventBell::Listener> Relay::ListenEvents(std::string_view mailbox) {
  return core_.bell.Listen(mailbox);
}

base::Status Relay::Sweep(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(auto rows, core_.store->SweepExpired(ctx, core_.settings.clock->Now()));
  (void)rows;
  return {};
}

Relay::Stats Relay::stats() const { return core_.stats.Get(); }

bool Relay::WaitStats(const base::Context& ctx, const std::function<bool(const Stats&)>& pred) {
  return core_.stats.Wait(ctx, pred);
}

}  // namespace zuvi::relay
