// Peer addresses: the text a device hands out in pairing codes and tickets and announces to its
// peers is a comma-separated list of "host:port" entries ("192.168.1.5:47400,[fd12::3]:47400"),
// one for every usable interface.
//
// Thread safety: pure functions (LocalAddresses asks the system).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp.h"

namespace zuvi::p2p {

inline constexpr size_t kMaxAddressText = 1024;

struct Endpoint {
  std::string host;
  uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The entries of an address list that parse, in order, without repeats; blanks around entries
// are ignored.
std::vector<Endpoint> ParseAddressList(std::string_view text);
// The list text of the endpoints, cut before the entry that would pass kMaxAddressText.
std::string FormatAddressList(const std::vector<Endpoint>& endpoints);

// The addresses on which a listener bound to listen_host at port can be reached from other
// devices: every up, non-loopback interface's addresses (IPv6 link-local ones left out) when
// listening on all interfaces; otherwise the bound address itself.
std::vector<Endpoint> UsableEndpoints(const std::vector<platform::NetInterface>& interfaces,
                                      std::string_view listen_host, uint16_t port);

}  // namespace zuvi::p2p
