// Which network addresses link previews may connect to.
//
// The default policy refuses loopback, private, shared (carrier-grade NAT), link-local,
// multicast, unspecified, broadcast and reserved addresses, and IPv4-mapped, IPv4-compatible and
// NAT64 IPv6 forms (which could reach any IPv4 address). The check is made on the address a
// connection is about to use, so a name that resolves differently later cannot slip past it.
//
// Thread safety: policies are immutable and may be shared.
#pragma once

#include <string>

#include "platform/ip_address.h"

namespace zuvi::builtinpreview {

class AddressPolicy {
 public:
  virtual ~AddressPolicy() = default;
  // True when a connection to addr may be made.
  virtual bool Allowed(const platform::IpAddress& addr) const = 0;
};

// Public unicast addresses only.
class PublicAddressPolicy final : public AddressPolicy {
 public:
  bool Allowed(const platform::IpAddress& addr) const override;
};

const AddressPolicy& DefaultAddressPolicy();

// True when the textual address (IPv4 dotted or IPv6) is a public unicast address.
bool IsPublicAddress(const std::string& text);

}  // namespace zuvi::builtinpreview
