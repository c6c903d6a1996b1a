#include "internal/relayserver/control_routes.h"

#include <algorithm>

#include "internal/relayserver/answers.h"
#include "internal/relayserver/control_api.h"
#include "internal/relayserver/control_call.h"
#include "internal/relayserver/create_body.h"
#include "internal/relayserver/shared_store.h"

namespace zuvi::relay {

std::string_view RouteName(ControlRoute route) {
  switch (route) {
    case ControlRoute::kPutSender:
      return "PUT senders";
    case ControlRoute::kDeleteSender:
      return "DELETE senders";
    case ControlRoute::kCreate:
      return "POST transfers";
    case ControlRoute::kCreateReserved:
      return "POST reserved-transfers";
    case ControlRoute::kList:
      return "GET transfers";
    case ControlRoute::kDelete:
      return "DELETE transfer";
    case ControlRoute::kAck:
      return "POST ack";
    case ControlRoute::kOwnerChunk:
      return "GET chunk";
    case ControlRoute::kUploadURL:
      return "POST upload-url";
    case ControlRoute::kCommit:
      return "POST commit";
    case ControlRoute::kDeleteSubscription:
      return "DELETE events";
    case ControlRoute::kEventsWithoutUpgrade:
      return "GET events";
  }
  return "?";
}

std::optional<std::vector<std::string>> ApiSegments(const RelayCore& core,
                                                    const httpd::Request& req) {
  const std::vector<std::string>& s = req.segments;
  const std::vector<std::string>& base = core.base_segments;
  if (s.size() < base.size() || !std::equal(base.begin(), base.end(), s.begin())) {
    return std::nullopt;
  }
  return std::vector<std::string>(s.begin() + static_cast<ptrdiff_t>(base.size()), s.end());
}

std::variant<ControlRoute, httpd::Response> MatchRoute(std::string_view m,
                                                       const std::vector<std::string>& s) {
  if (s.size() < 4 || s[0] != "v1" || s[1] != "relay" || s[2] != "mailboxes") {
    return ErrorAnswer(404, "not_found");
  }
  const size_t n = s.size();
  if (n == 6 && s[4] == "senders") {
    if (m == "PUT") return ControlRoute::kPutSender;
    if (m == "DELETE") return ControlRoute::kDeleteSender;
  } else if (n == 5 && (s[4] == "transfers" || s[4] == "reserved-transfers")) {
    if (m == "POST") {
      return s[4] == "transfers" ? ControlRoute::kCreate : ControlRoute::kCreateReserved;
    }
    if (m == "GET" && s[4] == "transfers") return ControlRoute::kList;
  } else if (n == 6 && s[4] == "transfers") {
    if (m == "DELETE") return ControlRoute::kDelete;
  } else if (n == 7 && s[4] == "transfers" && s[6] == "ack") {
    if (m == "POST") return ControlRoute::kAck;
  } else if (n == 8 && s[4] == "transfers" && s[6] == "chunks") {
    if (m == "GET") return ControlRoute::kOwnerChunk;
  } else if (n == 9 && s[4] == "transfers" && s[6] == "chunks" &&
             (s[8] == "upload-url" || s[8] == "commit")) {
    if (m == "POST") return s[8] == "commit" ? ControlRoute::kCommit : ControlRoute::kUploadURL;
  } else if (n == 5 && s[4] == "events") {
    if (m == "DELETE") return ControlRoute::kDeleteSubscription;
    if (m == "GET") return ControlRoute::kEventsWithoutUpgrade;
  } else {
    return ErrorAnswer(404, "not_found");
  }
  return ErrorAnswer(405, "method_not_allowed");
}

std::optional<httpd::Response> AdmitControl(RelayCore& core, const base::Context& ctx,
                                            const httpd::Request& req) {
  const std::optional<std::vector<std::string>> api = ApiSegments(core, req);
  auto route = api ? MatchRoute(req.method, *api) : ErrorAnswer(404, "not_found");
  const ControlRoute* known = std::get_if<ControlRoute>(&route);
  if (auto refused =
          CheckAccessKey(core, ctx, req, known != nullptr ? RouteName(*known) : req.method)) {
    return refused;
  }
  if (known == nullptr) return std::move(std::get<httpd::Response>(route));
  const std::optional<int64_t> length = ParseDecimal(req.HeaderValue("Content-Length"));
  if (length && static_cast<uint64_t>(*length) > RouteBodyCap(core, req)) {
    return CreateBodyTooLarge();
  }
  return std::nullopt;
}

size_t RouteBodyCap(const RelayCore& core, const httpd::Request& req) {
  // {"max_bytes":N} and {"subscription_id":"..."} with room to spare; the other routes take none.
  constexpr size_t kSmallBodyBytes = 4096;
  const std::optional<std::vector<std::string>> api = ApiSegments(core, req);
  const auto route = api ? MatchRoute(req.method, *api) : ErrorAnswer(404, "not_found");
  const ControlRoute* known = std::get_if<ControlRoute>(&route);
  if (known != nullptr &&
      (*known == ControlRoute::kCreate || *known == ControlRoute::kCreateReserved)) {
    return MaxCreateBodyBytes(CreateKindOf(req), core.settings);
  }
  return kSmallBodyBytes;
}

base::Context ClaimForControl(const RelayCore& core, const base::Context& ctx,
                              const httpd::Request& req) {
  const std::optional<std::vector<std::string>> api = ApiSegments(core, req);
  const auto route = api ? MatchRoute(req.method, *api) : ErrorAnswer(404, "not_found");
  const ControlRoute* known = std::get_if<ControlRoute>(&route);
  std::string_view kind = "control";
  if (known != nullptr && *known == ControlRoute::kList) kind = "list";
  if (known != nullptr && *known == ControlRoute::kOwnerChunk) kind = "chunk";
  return ClaimStore(ctx, std::string(kind) + " " + AccessKeyHash(req));
}

BodyTerms ControlBodyTerms(const RelayCore& core, const httpd::Request& req) {
  return BodyTerms{.cap = RouteBodyCap(core, req), .owner = AccessKeyHash(req)};
}

Reply RouteControl(RelayCore& core, const base::Context& ctx, const httpd::Request& req,
                   bool in_pieces, bool admitted) {
  const std::optional<std::vector<std::string>> api = ApiSegments(core, req);
  auto matched = api ? MatchRoute(req.method, *api) : ErrorAnswer(404, "not_found");
  const ControlRoute* route = std::get_if<ControlRoute>(&matched);
  if (!admitted) {
    if (auto refused = CheckAccessKey(core, ctx, req, route ? RouteName(*route) : req.method)) {
      return *refused;
    }
  }
  if (route == nullptr) return std::get<httpd::Response>(matched);
  const std::vector<std::string>& s = *api;
  const Call call{core, ctx, req, core.settings.clock->Now(), RouteName(*route)};
  const std::string& mb = s[3];
  switch (*route) {
    case ControlRoute::kPutSender:
      return PutSender(call, mb, s[5]);
    case ControlRoute::kDeleteSender:
      return DeleteSender(call, mb, s[5]);
    case ControlRoute::kCreate:
      return CreateTransfer(call, mb, false);
    case ControlRoute::kCreateReserved:
      return CreateTransfer(call, mb, true);
    case ControlRoute::kList:
      return ListTransfers(call, mb, in_pieces);
    case ControlRoute::kDelete:
      return DeleteTransfer(call, mb, s[5]);
    case ControlRoute::kAck:
      return AckTransfer(call, mb, s[5]);
    case ControlRoute::kOwnerChunk:
      return OwnerChunk(call, mb, s[5], s[7], in_pieces);
    case ControlRoute::kUploadURL:
      return ChunkUploadGrant(call, mb, s[5], s[7]);
    case ControlRoute::kCommit:
      return CommitChunk(call, mb, s[5], s[7]);
    case ControlRoute::kDeleteSubscription:
      return DeleteSubscription(call, mb);
    case ControlRoute::kEventsWithoutUpgrade:
      return ErrorAnswer(400, "websocket_required");
  }
  return ErrorAnswer(404, "not_found");
}

}  // namespace zuvi::relay
