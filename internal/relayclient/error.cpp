#include "internal/relayclient/error.h"

#include <memory>

#include "base/context.h"
#include "internal/relayclient/transport.h"

namespace zuvi::relayclient {

std::string Error::Text() const {
  if (status <= 0) return "relay: " + code;
  return "relay: " + code + " (http " + std::to_string(status) + ")";
}

base::Error MakeError(int status, std::string_view code, std::string_view diagnostic,
                      std::optional<platform::IpAddress> blocked) {
  auto detail = std::make_shared<Error>();
  detail->status = status;
  detail->code = code;
  detail->diagnostic = diagnostic;
  detail->blocked = blocked;
  std::string text = detail->Text();
  return base::Error(kErrRelay, std::move(text)).WithDetail(std::move(detail));
}

const Error* AsRelayError(const base::Error& err) { return err.As<Error>(); }

base::Error MapHTTPStatus(int status) {
  std::string_view code = "unavailable";
  switch (status) {
    case 400:
      code = "invalid_argument";
      break;
    case 401:
    case 403:
      code = "permission_denied";
      break;
    case 404:
    case 410:
      code = "not_found";
      break;
    case 409:
      code = "conflict";
      break;
    case 413:
      code = "limit_exceeded";
      break;
    case 429:
      code = "resource_exhausted";
      break;
    default:
      break;
  }
  return MakeError(status, code);
}

std::string NetworkDiagnosticCode(const base::Error& err) {
  if (err.Is(base::kDeadlineExceeded) || err.Is(kErrTransportTimeout)) return "timeout";
  if (err.Is(kErrTransportDNS)) return "dns";
  if (err.Is(kErrTransportTLS)) return "tls";
  return "";
}

}  // namespace zuvi::relayclient
