// IP addresses as bytes: parsed from text by the system's rules (inet_pton: IPv4 as exactly four
// decimal parts, IPv6 without zones, brackets, ports or prefix lengths, with a dotted IPv4 only as
// its tail), written back in the canonical form, and read out of the socket addresses a library
// hands over.
//
// Thread safety: values and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvi::platform {

struct IpAddress {
  bool v6 = false;
  // Network byte order; an IPv4 address fills the first four and leaves the rest zero.
  std::array<uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

// nullopt when text is not such an address (text with a NUL byte never is).
std::optional<IpAddress> ParseIPv4(std::string_view text);
std::optional<IpAddress> ParseIPv6(std::string_view text);
// IPv4 first, then IPv6.
std::optional<IpAddress> ParseIp(std::string_view text);

// The canonical text: "10.0.0.1", "fe80::1", "::ffff:1.2.3.4".
std::string FormatIp(const IpAddress& address);

// The address of an AF_INET or AF_INET6 socket address of len bytes (a sockaddr as a library's
// callback passes it); nullopt for another family or a length too short for the family.
std::optional<IpAddress> SocketAddressIp(const void* addr, size_t len);

}  // namespace zuvi::platform
