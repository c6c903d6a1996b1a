#include "app/p2p/addresses.h"

#include <gtest/gtest.h>

namespace zuvi::p2p {
namespace {

TEST(Addresses, ListsParseSkippingBadAndRepeatedEntries) {
  const std::vector<Endpoint> got =
      ParseAddressList(" 192.168.1.5:47400, [fd12::3]:47400,garbage,host-without-port,"
                       "10.0.0.1:0,192.168.1.5:47400,,10.0.0.2:99999,10.0.0.3:1");
  const std::vector<Endpoint> want = {
      {"192.168.1.5", 47400}, {"fd12::3", 47400}, {"10.0.0.3", 1}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(ParseAddressList("").empty());
}

TEST(Addresses, FormattingRoundTripsAndStaysWithinTheTicketLimit) {
  const std::vector<Endpoint> two = {{"192.168.1.5", 47400}, {"fd12::3", 1}};
  EXPECT_EQ(FormatAddressList(two), "192.168.1.5:47400,[fd12::3]:1");
  EXPECT_EQ(ParseAddressList(FormatAddressList(two)), two);
  std::vector<Endpoint> many;
  for (int i = 0; i < 200; ++i) many.push_back({"10.0.0." + std::to_string(i), 47400});
  const std::string text = FormatAddressList(many);
  EXPECT_LE(text.size(), kMaxAddressText);
  EXPECT_NE(text.back(), ',');
  EXPECT_EQ(ParseAddressList(text).front(), many.front());
}

TEST(Addresses, UsableEndpointsLeaveOutLoopbackDownAndLinkLocal) {
  std::vector<platform::NetInterface> nifs(4);
  nifs[0].name = "lo";
  nifs[0].up = true;
  nifs[0].loopback = true;
  nifs[0].prefixes = {"127.0.0.1/8", "::1/128"};
  nifs[1].name = "eth0";
  nifs[1].up = true;
  nifs[1].prefixes = {"192.168.1.5/24", "fe80::1/64", "fd12::3/64"};
  nifs[2].name = "wlan0";
  nifs[2].prefixes = {"10.1.1.1/24"};  // down
  nifs[3].name = "eth1";
  nifs[3].up = true;
  nifs[3].prefixes = {"192.168.1.5/24", "172.16.0.9/16"};

  EXPECT_EQ(UsableEndpoints(nifs, "0.0.0.0", 47400),
            (std::vector<Endpoint>{{"192.168.1.5", 47400}, {"172.16.0.9", 47400}}));
  EXPECT_EQ(UsableEndpoints(nifs, "::", 5),
            (std::vector<Endpoint>{{"192.168.1.5", 5}, {"fd12::3", 5}, {"172.16.0.9", 5}}));
  EXPECT_EQ(UsableEndpoints(nifs, "127.0.0.1", 7), (std::vector<Endpoint>{{"127.0.0.1", 7}}));
}

}  // namespace
}  // namespace zuvi::p2p
