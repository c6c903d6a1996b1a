#include "platform/ip_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace zuvi::platform {
namespace {

TEST(IpAddressTest, ParsesAndFormatsBothFamilies) {
  struct Case {
    std::string text;
    bool v6;
    std::string canonical;
  };
  const Case cases[] = {
      {"10.0.0.1", false, "10.0.0.1"},
      {"255.255.255.255", false, "255.255.255.255"},
      {"::1", true, "::1"},
      {"FE80:0:0::1", true, "fe80::1"},
      {"::ffff:1.2.3.4", true, "::ffff:1.2.3.4"},
      {"2001:db8:0:0:0:0:0:1", true, "2001:db8::1"},
  };
  for (const Case& c : cases) {
    auto a = ParseIp(c.text);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->v6, c.v6) << c.text;
    EXPECT_EQ(FormatIp(*a), c.canonical) << c.text;
    EXPECT_EQ(c.v6 ? ParseIPv6(c.text) : ParseIPv4(c.text), a) << c.text;
    EXPECT_FALSE(c.v6 ? ParseIPv4(c.text) : ParseIPv6(c.text)) << c.text;
  }
  auto v4 = ParseIPv4("192.168.1.2");
  ASSERT_TRUE(v4);
  const std::array<uint8_t, 16> want{192, 168, 1, 2};
  EXPECT_EQ(v4->bytes, want) << "network order, the rest zero";
}

TEST(IpAddressTest, RefusesWhatTheSystemParserRefuses) {
  const std::string bad[] = {"",
                             "1.2.3",
                             "1.2.3.4.5",
                             "256.1.1.1",
                             "0x7f.0.0.1",
                             "127.1",
                             " 1.2.3.4",
                             "1.2.3.4:80",
                             "[::1]",
                             "fe80::1%eth0",
                             "fd00::/8",
                             "1:2:3:4:5:6:7:8:9",
                             "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255:1",
                             std::string("1.2.3.4\0junk", 12),
                             std::string("::1\0", 4),
                             std::string(100, '1')};
  for (const std::string& text : bad) {
    EXPECT_FALSE(ParseIp(text)) << text;
  }
}

TEST(IpAddressTest, ReadsTheAddressOutOfSocketAddresses) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(80);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto a = SocketAddressIp(&in, sizeof in);
  ASSERT_TRUE(a);
  EXPECT_EQ(FormatIp(*a), "127.0.0.1");
  EXPECT_FALSE(SocketAddressIp(&in, sizeof in - 1)) << "short";

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_addr = in6addr_loopback;
  auto b = SocketAddressIp(&in6, sizeof in6);
  ASSERT_TRUE(b);
  EXPECT_EQ(b, ParseIPv6("::1"));
  EXPECT_FALSE(SocketAddressIp(&in6, sizeof(sockaddr_in))) << "short for the family";

  sockaddr_storage other{};
  other.ss_family = AF_UNIX;
  EXPECT_FALSE(SocketAddressIp(&other, sizeof other));
  EXPECT_FALSE(SocketAddressIp(nullptr, 16));
}

}  // namespace
}  // namespace zuvi::platform
