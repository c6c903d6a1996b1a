#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace zuvi::platform {
namespace {

// The longest text either parser accepts ("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255").
constexpr size_t kMaxText = INET6_ADDRSTRLEN;

std::optional<IpAddress> Parse(int family, std::string_view text) {
  if (text.empty() || text.size() >= kMaxText || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  char buf[kMaxText];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IpAddress a;
  a.v6 = family == AF_INET6;
  if (::inet_pton(family, buf, a.bytes.data()) != 1) return std::nullopt;
  return a;
}

}  // namespace

std::optional<IpAddress> ParseIPv4(std::string_view text) { return Parse(AF_INET, text); }

std::optional<IpAddress> ParseIPv6(std::string_view text) { return Parse(AF_INET6, text); }

std::optional<IpAddress> ParseIp(std::string_view text) {
  if (auto v4 = ParseIPv4(text)) return v4;
  return ParseIPv6(text);
}

std::string FormatIp(const IpAddress& address) {
  char buf[kMaxText] = {};
  if (::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), buf, sizeof buf) ==
      nullptr) {
    return {};
  }
  return buf;
}

std::optional<IpAddress> SocketAddressIp(const void* addr, size_t len) {
  if (addr == nullptr || len < sizeof(sa_family_t)) return std::nullopt;
  sa_family_t family;
  std::memcpy(&family, static_cast<const char*>(addr) + offsetof(sockaddr, sa_family),
              sizeof family);
  IpAddress a;
  if (family == AF_INET && len >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof in);
    std::memcpy(a.bytes.data(), &in.sin_addr, 4);
    return a;
  }
  if (family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, addr, sizeof in6);
    a.v6 = true;
    std::memcpy(a.bytes.data(), &in6.sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

}  // namespace zuvi::platform
