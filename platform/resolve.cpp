#include "platform/resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace zuvi::platform {

base::Result<std::vector<IpAddress>> ResolveHost(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string h(host);
  const int rc = getaddrinfo(h.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    return base::Err(kErrResolve, std::string(kErrResolve.text()) + ": " + gai_strerror(rc));
  }
  std::vector<IpAddress> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (auto ip = SocketAddressIp(ai->ai_addr, ai->ai_addrlen)) {
      if (std::find(out.begin(), out.end(), *ip) == out.end()) out.push_back(*ip);
    }
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace zuvi::platform
