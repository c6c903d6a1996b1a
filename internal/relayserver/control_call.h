// One control request on its way through the relay: the checks of who sent it (its access key,
// an owner's signature, a sender's token), how a store failure is answered, and the capability
// headers every control answer carries.
//
// Thread safety: a Call belongs to the request's thread; the core is shared (relay_core.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/context.h"
#include "base/error.h"
#include "internal/httprouter/router.h"
#include "internal/relayserver/relay_core.h"

namespace zuvi::relay {

// Logs a store's failure with the route it broke (never a key or a token) and answers 500; 503
// with Retry-After when the store did not answer in time.
httpd::Response StoreFailed(std::string_view route, const base::Error& err);

// The hash of a request's access key (X-Zuvi-Relay-Key).
std::string AccessKeyHash(const httpd::Request& req);

// nullopt when the request's access key is known, unrevoked and unexpired; else its refusal.
std::optional<httpd::Response> CheckAccessKey(RelayCore& core, const base::Context& ctx,
                                              const httpd::Request& req, std::string_view route);

// Adds the inline and direct limits every control answer carries.
void AddCapabilityHeaders(const Settings& settings, httpd::Response& resp);

// A sender whose token the mailbox registered.
struct SenderToken {
  std::string hash;
  int64_t max_bytes = 0;  // the sender's cap; 0: none
};

struct Call {
  RelayCore& core;
  const base::Context& ctx;
  const httpd::Request& req;
  int64_t now;
  std::string_view route;  // for the log

  httpd::Response StoreFailed(const base::Error& err) const {
    return relay::StoreFailed(route, err);
  }
  // The hash of the request's access key: what the storage grants it is given are bound to.
  std::string KeyHash() const;
  // nullopt when the owner signature holds for mailbox (the mailbox is recorded for the request's
  // access key then); else the refusal.
  std::optional<httpd::Response> CheckOwner(std::string_view mailbox) const;
  // The sender behind the request's bearer token, or the refusal.
  std::variant<SenderToken, httpd::Response> CheckSender(std::string_view mailbox) const;
  // Appends an event of transfer t (chunk_index its chunk, or -1) and wakes the streams. A
  // failure is logged, not answered: the transfer itself is stored.
  void Notify(const TransferRecord& t, std::string_view kind, int64_t chunk_index) const;
};

}  // namespace zuvi::relay
