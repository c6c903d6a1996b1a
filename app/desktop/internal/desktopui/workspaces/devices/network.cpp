#include "app/desktop/internal/desktopui/workspaces/devices/network.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/ip_address.h"

namespace zuvi::desktopui::devices {
namespace {

// An address of the link alone (169.254.0.0/16, fe80::/10) or of the host itself reaches no
// network.
bool Reaches(std::string_view prefix) {
  std::optional<platform::IpAddress> ip = platform::ParseIp(prefix.substr(0, prefix.find('/')));
  if (!ip) return false;
  const auto& b = ip->bytes;
  if (!ip->v6) return b[0] != 0 && b[0] != 127 && !(b[0] == 169 && b[1] == 254);
  const bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
  bool zero_prefix = true;  // :: and ::1
  for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
  return !link_local && !zero_prefix;
}

}  // namespace

bool OnNetwork(std::span<const platform::NetInterface> interfaces) {
  for (const platform::NetInterface& ni : interfaces) {
    if (!ni.up || ni.loopback) continue;
    for (const std::string& prefix : ni.prefixes) {
      if (Reaches(prefix)) return true;
    }
  }
  return false;
}

bool HostOnNetwork() {
  base::Result<std::vector<platform::NetInterface>> list = platform::ListInterfaces();
  return !list || OnNetwork(*list);
}

}  // namespace zuvi::desktopui::devices
