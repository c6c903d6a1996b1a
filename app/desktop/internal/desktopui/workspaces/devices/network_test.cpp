#include "app/desktop/internal/desktopui/workspaces/devices/network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::desktopui::devices {
namespace {

TEST(OnNetwork, AnUpInterfaceWithAnAddressBeyondItsLinkIsANetwork) {
  struct Case {
    std::string name;
    std::vector<platform::NetInterface> interfaces;
    bool on;
  };
  const platform::NetInterface lo{
      .name = "lo", .up = true, .loopback = true, .prefixes = {"127.0.0.1/8", "::1/128"}};
  const std::vector<Case> cases = {
      {"none", {}, false},
      {"the loopback alone", {lo}, false},
      {"a cable with link addresses only",
       {lo, {.name = "eth0", .up = true, .prefixes = {"fe80::1/64", "169.254.3.4/16"}}},
       false},
      {"a down interface", {lo, {.name = "wlan0", .prefixes = {"192.168.1.5/24"}}}, false},
      {"a LAN address", {lo, {.name = "wlan0", .up = true, .prefixes = {"192.168.1.5/24"}}}, true},
      {"a global IPv6 address",
       {lo, {.name = "eth0", .up = true, .prefixes = {"fe80::1/64", "2001:db8::5/64"}}},
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(OnNetwork(c.interfaces), c.on) << c.name;
}

}  // namespace
}  // namespace zuvi::desktopui::devices
