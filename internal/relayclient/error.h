// The error of a relay request: HTTP status, stable code, and for logs a finer diagnostic code
// and the refused storage address.
//
// Thread safety: values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/ip_address.h"

namespace zuvi::relayclient {
struct HttpResponse;
}  // namespace zuvi::relayclient

namespace zuvi::relayclient {

// Every relay Error carries this kind, so callers can test for one with Is and read it with
// AsRelayError.
inline const base::ErrorKind kErrRelay{"relay"};

// The fixed error of a plain relay close of the event stream.
inline const base::ErrorKind kErrStreamEnded{"relay: event stream ended"};

// The longest wait a relay's Retry-After is taken for: a relay that asks for more is asked again
// after this long.
inline constexpr int64_t kMaxRetryAfterMs = 300'000;

struct Error : base::ErrorDetail {
  int status = 0;
  std::string code;
  std::string diagnostic;
  std::optional<platform::IpAddress> blocked;
  // How long the relay asked to be left alone before the next attempt (its Retry-After, at most
  // kMaxRetryAfterMs); 0: it asked nothing.
  int64_t retry_after_ms = 0;

  // "relay: <code>", or "relay: <code> (http <status>)" with a status above 0.
  std::string Text() const;
};

base::Error MakeError(int status, std::string_view code, std::string_view diagnostic = {},
                      std::optional<platform::IpAddress> blocked = std::nullopt);
// The relay Error inside err's chain, or nullptr.
const Error* AsRelayError(const base::Error& err);
// The HTTP status of the relay Error inside err's chain; 0 without one or without an answer.
int StatusOf(const base::Error& err);

// 400 invalid_argument, 401/403 permission_denied, 404/410 not_found, 409 conflict, 413
// limit_exceeded, 429 resource_exhausted, anything else unavailable.
base::Error MapHTTPStatus(int status);
// MapHTTPStatus of the answer's status, with the wait its Retry-After asks for (now_ms: Unix ms,
// for a date).
base::Error MapAnswer(const HttpResponse& resp, int64_t now_ms);
// The wait a Retry-After value asks for in milliseconds, from now_ms (Unix ms): whole seconds, or
// an HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"); a date past gives 0; at most
// kMaxRetryAfterMs. nullopt for any other text.
std::optional<int64_t> ParseRetryAfter(std::string_view value, int64_t now_ms);

// "timeout", "dns", "tls" or "" for a transport failure.
std::string NetworkDiagnosticCode(const base::Error& err);

}  // namespace zuvi::relayclient
