#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/lan_address.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuvi::desktopui::externalapi {
namespace {

using platform::NetInterface;

NetInterface Up(std::string name, std::vector<std::string> prefixes) {
  NetInterface ni;
  ni.name = std::move(name);
  ni.up = true;
  ni.prefixes = std::move(prefixes);
  return ni;
}

TEST(LanAddressTest, FirstUsableIPv4InInterfaceOrder) {
  NetInterface lo = Up("lo", {"127.0.0.1/8", "::1/128"});
  lo.loopback = true;
  NetInterface down = Up("eth9", {"10.9.9.9/24"});
  down.up = false;
  const struct {
    const char* name;
    std::vector<NetInterface> list;
    std::string want;
  } cases[] = {
      {"none", {}, ""},
      {"loopback and down skipped", {lo, down, Up("eth0", {"192.168.1.5/24"})}, "192.168.1.5"},
      {"link-local only, then the next interface",
       {Up("eth0", {"169.254.3.4/16", "fe80::1/64"}), Up("wlan0", {"10.0.0.7/8"})},
       "10.0.0.7"},
      {"IPv6 and loopback-range addresses skipped",
       {Up("tun0", {"fd00::2/64", "127.0.1.1/8", "172.16.0.3/12"})},
       "172.16.0.3"},
      {"IPv4-mapped form", {Up("eth0", {"::ffff:192.168.7.8/128"})}, "192.168.7.8"},
      {"plain address without a mask", {Up("eth0", {"192.168.2.2"})}, "192.168.2.2"},
      {"first address of the interface wins",
       {Up("eth0", {"192.168.1.5/24", "192.168.1.6/24"})},
       "192.168.1.5"},
      {"nothing usable", {lo, Up("eth0", {"169.254.1.1/16", "fe80::2/64"})}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstLANIPv4(c.list), c.want) << c.name;
}

TEST(LanAddressTest, DetectedOncePerProcess) {
  std::string first = DetectLANIPv4();
  EXPECT_EQ(DetectLANIPv4(), first);
  if (!first.empty()) {
    EXPECT_NE(first.rfind("127.", 0), 0u);
  }
}

}  // namespace
}  // namespace zuvi::desktopui::externalapi
