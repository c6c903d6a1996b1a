#include "engine/relay/storage_refusal.h"

#include <string>

#include "engine/core/error.h"
#include "internal/relayclient/error.h"
#include "platform/ip_address.h"

namespace zuvi::engine::relay {

base::Error ExplainStorageRefusal(const base::Error& err, base::Logger* logger) {
  const relayclient::Error* re = relayclient::AsRelayError(err);
  if (re == nullptr || re->code != "invalid_storage_url") return err;
  std::string_view reason = "the relay's storage URL was refused: it is not an https URL";
  if (re->diagnostic == "address_blocked") {
    reason =
        "the relay's storage address was refused: a private, local or wildcard address that is "
        "not the relay's own host";
  } else if (re->diagnostic == "redirect_blocked") {
    reason = "the relay's storage redirected an upload, which is never followed";
  }
  if (logger != nullptr) {
    logger->Warn("relay: storage URL refused",
                 {{"reason", std::string(reason)},
                  {"diagnostic", re->diagnostic},
                  {"blocked_ip", re->blocked ? platform::FormatIp(*re->blocked) : ""}});
  }
  return NewErr(codes::kUnavailable, reason);
}

}  // namespace zuvi::engine::relay
