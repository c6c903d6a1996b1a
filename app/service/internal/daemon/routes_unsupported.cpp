// The routes of the local API whose engine side this service does not have yet. Each answers
// with the error body and reason "unsupported" (status 501), so a client tells a missing
// feature from a wrong path (404).
#include <string_view>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

struct Unsupported {
  std::string_view method;
  std::string_view pattern;
  std::string_view message;
};

constexpr std::string_view kTransfers = "link transfers are not supported by this service";
constexpr std::string_view kAdapter = "adapter calls are not supported by this service";

constexpr Unsupported kRoutes[] = {
    {"POST", "/v1/transfers", kTransfers},
    {"GET", "/v1/transfers/{id}", kTransfers},
    {"DELETE", "/v1/transfers/{id}", kTransfers},
    {"POST", "/v1/receive", kTransfers},
    {"POST", "/v1/adapter", kAdapter},
    {"GET", "/v1/adapter/content", kAdapter},
};

httpd::Response UnsupportedReply(std::string_view message) {
  return ErrorReply(engine::NewErr(engine::codes::kUnsupported, message));
}

}  // namespace

void AddUnsupportedRoutes(httpd::Router& r, Service& svc) {
  for (const Unsupported& u : kRoutes) {
    r.Handle(std::string(u.method), u.pattern,
             [message = u.message](const base::Context&, const httpd::Request&,
                                   const httpd::Params&) { return UnsupportedReply(message); });
  }
  (void)svc;
}

}  // namespace zuvi::daemon
