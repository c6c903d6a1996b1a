// The control API's route table: which handler (control_api.h) a request's method and path name,
// under the origin's own path, and the route's name for the log.
//
// Thread safety: plain functions over the shared core.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "internal/httprouter/router.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/relay_core.h"

namespace zuvi::relay {

enum class ControlRoute {
  kPutSender,
  kDeleteSender,
  kCreate,
  kCreateReserved,
  kList,
  kDelete,
  kAck,
  kOwnerChunk,
  kUploadURL,
  kCommit,
  kDeleteSubscription,
  kEventsWithoutUpgrade,
};

std::string_view RouteName(ControlRoute route);

// The request's path segments below the origin's own path; nullopt for a path outside it.
std::optional<std::vector<std::string>> ApiSegments(const RelayCore& core,
                                                    const httpd::Request& req);

// The route of method m on the path segments s (below the origin's path), or the refusal (404
// for an unknown path, 405 for a method the path does not take).
std::variant<ControlRoute, httpd::Response> MatchRoute(std::string_view m,
                                                       const std::vector<std::string>& s);

// The longest body the route of req takes: a create's the longest its kind of create can have,
// another route's a small JSON object (a sender's cap, a subscription's ID) or none.
size_t RouteBodyCap(const RelayCore& core, const httpd::Request& req);

// ctx for the store calls of a control request: they share the turns of its access key's
// requests of the same kind (listings, chunk reads, the other calls).
base::Context ClaimForControl(const RelayCore& core, const base::Context& ctx,
                              const httpd::Request& req);

// What an admitted control request's body may be: its route's cap, counted against its access key.
BodyTerms ControlBodyTerms(const RelayCore& core, const httpd::Request& req);

// The checks a control request passes on its headers alone, before its body is read: its access
// key, its route, and its body's length against its route's cap. nullopt: read it. The refusal
// has no capability headers yet.
std::optional<httpd::Response> AdmitControl(RelayCore& core, const base::Context& ctx,
                                            const httpd::Request& req);

// Answers a control request (admitted: its access key was checked on its headers already); a
// chunk's bytes are read piece by piece as they are sent when in_pieces. The answer has no
// capability headers yet.
Reply RouteControl(RelayCore& core, const base::Context& ctx, const httpd::Request& req,
                   bool in_pieces, bool admitted);

}  // namespace zuvi::relay
