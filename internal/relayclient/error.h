// The error of a relay request: HTTP status, stable code, and for logs a finer diagnostic code
// and the refused storage address.
//
// Thread safety: values and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/ip_address.h"

namespace zuvi::relayclient {

// Every relay Error carries this kind, so callers can test for one with Is and read it with
// AsRelayError.
inline const base::ErrorKind kErrRelay{"relay"};

// The fixed error of a plain relay close of the event stream.
inline const base::ErrorKind kErrStreamEnded{"relay: event stream ended"};

struct Error : base::ErrorDetail {
  int status = 0;
  std::string code;
  std::string diagnostic;
  std::optional<platform::IpAddress> blocked;

  // "relay: <code>", or "relay: <code> (http <status>)" with a status above 0.
  std::string Text() const;
};

base::Error MakeError(int status, std::string_view code, std::string_view diagnostic = {},
                      std::optional<platform::IpAddress> blocked = std::nullopt);
// The relay Error inside err's chain, or nullptr.
const Error* AsRelayError(const base::Error& err);

// 400 invalid_argument, 401/403 permission_denied, 404/410 not_found, 409 conflict, 413
// limit_exceeded, 429 resource_exhausted, anything else unavailable.
base::Error MapHTTPStatus(int status);

// "timeout", "dns", "tls" or "" for a transport failure.
std::string NetworkDiagnosticCode(const base::Error& err);

}  // namespace zuvi::relayclient
