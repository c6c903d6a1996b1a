#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/lan_address.h"

#include <optional>
#include <string_view>

#include "platform/ip_address.h"

namespace zuvi::desktopui::externalapi {
namespace {

// The IPv4 bytes of an address text, an IPv4-mapped IPv6 address included.
std::optional<platform::IpAddress> AsIPv4(std::string_view text) {
  std::optional<platform::IpAddress> ip = platform::ParseIp(text);
  if (!ip) return std::nullopt;
  if (!ip->v6) return ip;
  const auto& b = ip->bytes;
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return std::nullopt;
  }
  if (b[10] != 0xff || b[11] != 0xff) return std::nullopt;
  platform::IpAddress v4;
  for (int i = 0; i < 4; ++i) v4.bytes[i] = b[12 + i];
  return v4;
}

}  // namespace

std::string FirstLANIPv4(std::span<const platform::NetInterface> interfaces) {
  for (const platform::NetInterface& ni : interfaces) {
    if (!ni.up || ni.loopback) continue;
    for (const std::string& prefix : ni.prefixes) {
      // A network with its mask, or a plain address.
      std::string_view text = prefix;
      text = text.substr(0, text.find('/'));
      std::optional<platform::IpAddress> ip = AsIPv4(text);
      if (!ip) continue;
      if (ip->bytes[0] == 127) continue;
      if (ip->bytes[0] == 169 && ip->bytes[1] == 254) continue;
      return platform::FormatIp(*ip);
    }
  }
  return {};
}

std::string DetectLANIPv4() {
  static const std::string detected = [] {
    base::Result<std::vector<platform::NetInterface>> list = platform::ListInterfaces();
    return list ? FirstLANIPv4(*list) : std::string();
  }();
  return detected;
}

}  // namespace zuvi::desktopui::externalapi
