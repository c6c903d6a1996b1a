#include "internal/plugins/builtinpreview/address_policy.h"

#include <string>

#include <gtest/gtest.h>

namespace zuvi::builtinpreview {
namespace {

TEST(AddressPolicyTest, RefusesNonPublicAddresses) {
  for (std::string a : {"127.0.0.1",
                        "127.8.9.10",
                        "10.0.0.1",
                        "172.16.0.1",
                        "172.31.255.255",
                        "192.168.1.1",
                        "169.254.169.254",
                        "100.64.0.1",
                        "0.0.0.0",
                        "224.0.0.1",
                        "255.255.255.255",
                        "240.0.0.1",
                        "::1",
                        "::",
                        "fe80::1",
                        "fc00::1",
                        "fd12:3456::1",
                        "ff02::1",
                        "::ffff:127.0.0.1",
                        "::ffff:8.8.8.8",
                        "::127.0.0.1",
                        "64:ff9b::a00:1",
                        "2001:db8::1",
                        "2002:a00:1::1"}) {
    EXPECT_FALSE(IsPublicAddress(a)) << a;
  }
}

TEST(AddressPolicyTest, AdmitsPublicAddresses) {
  for (std::string a : {"8.8.8.8", "93.184.216.34", "172.32.0.1", "100.128.0.1", "1.1.1.1",
                        "2606:4700:4700::1111", "2a00:1450:4001::1"}) {
    EXPECT_TRUE(IsPublicAddress(a)) << a;
  }
  EXPECT_FALSE(IsPublicAddress("not an address"));
}

}  // namespace
}  // namespace zuvi::builtinpreview
