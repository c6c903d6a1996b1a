#include "internal/relayserver/listen_address.h"

#include <algorithm>

#include "internal/relaycrypto/relaycrypto.h"
#include "platform/ip_address.h"
#include "platform/resolve.h"
#include "platform/tcp.h"

namespace zuvi::relay {
namespace {

// The host of a normalised origin, as it stands in it (an IPv6 host in its brackets).
std::string_view OriginHost(std::string_view origin) {
  const size_t start = origin.find("://");
  std::string_view rest = start == std::string_view::npos ? origin : origin.substr(start + 3);
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

// Whether host (bracketed when IPv6) is an address that names no host: 0.0.0.0, ::.
bool Unspecified(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::optional<platform::IpAddress> ip = platform::ParseIp(host);
  if (!ip) return false;
  const size_t n = ip->v6 ? 16 : 4;
  return std::all_of(ip->bytes.begin(), ip->bytes.begin() + static_cast<std::ptrdiff_t>(n),
                     [](uint8_t b) { return b == 0; });
}

}  // namespace

base::Result<std::pair<std::string, uint16_t>> ListenHostPort(std::string_view text) {
  if (auto hp = platform::SplitHostPort(text)) return *hp;
  const base::Error bad("relay: invalid address " + std::string(text) +
                        " (HOST:PORT, an IPv6 address in brackets)");
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return base::Err(bad);
  const std::string name(text.substr(0, colon));
  // Only a name is left to try: an address that did not parse above is malformed.
  if (name.find_first_of(":[]") != std::string::npos || platform::ParseIp(name)) {
    return base::Err(bad);
  }
  auto port = platform::SplitHostPort("0.0.0.0" + std::string(text.substr(colon)));
  if (!port) return base::Err(bad);
  auto addresses = platform::ResolveHost(name);
  if (!addresses) {
    return base::Err("relay: cannot listen on " + std::string(text) + ": " +
                     addresses.error().message());
  }
  if (addresses->empty()) {
    return base::Err("relay: cannot listen on " + std::string(text) + ": no address");
  }
  return std::make_pair(platform::FormatIp(addresses->front()), port->second);
}

base::Result<std::string> StorageUrlOrigin(std::string_view given, std::string_view control_origin,
                                           std::string_view scheme, uint16_t storage_port) {
  if (!given.empty()) {
    auto origin = relaycrypto::NormalizeRelayOrigin(given);
    if (!origin) {
      return base::Err("relay: invalid --storage-origin " + std::string(given) + ": " +
                       origin.error().message());
    }
    if (Unspecified(OriginHost(*origin))) {
      return base::Err("relay: --storage-origin " + std::string(given) +
                       " names no host clients can reach");
    }
    return *origin;
  }
  const std::string_view host = OriginHost(control_origin);
  if (Unspecified(host)) {
    return base::Err("relay: the origin " + std::string(control_origin) +
                     " names no host clients can reach: give --origin (or --storage-origin) with "
                     "the address or name they use");
  }
  return std::string(scheme) + std::string(host) + ":" + std::to_string(storage_port);
}

}  // namespace zuvi::relay
