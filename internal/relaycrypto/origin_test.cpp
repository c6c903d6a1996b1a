#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relaycrypto {
namespace {

struct Accepted {
  std::string_view raw;
  std::string_view canonical;
};

TEST(NormalizeRelayOriginTest, CanonicalForms) {
  const Accepted cases[] = {
      {"  HTTPS://Relay.Example.COM:443/Base/  ", "https://relay.example.com/Base"},
      {"https://relay.example.com:8443/base/", "https://relay.example.com:8443/base"},
      {"http://relay.example.com:80", "http://relay.example.com"},
      {"http://relay.example.com:443", "http://relay.example.com:443"},
      {"https://relay.example.com:", "https://relay.example.com"},
      {"https://relay.example.com/?", "https://relay.example.com"},
      {"https://relay.example.com///", "https://relay.example.com"},
      {"https://[2001:DB8::1]:9000/r", "https://[2001:db8::1]:9000/r"},
      {"https://[::1]", "https://[::1]"},
      {"https://h/a%2fb/c d", "https://h/a%2fb/c%20d"},
      {"https://h/\xC3\xA9", "https://h/%C3%A9"},
  };
  for (const Accepted& c : cases) {
    auto got = NormalizeRelayOrigin(c.raw);
    ASSERT_TRUE(got.has_value()) << c.raw;
    EXPECT_EQ(*got, c.canonical) << c.raw;
    // The canonical form is a fixed point.
    auto again = NormalizeRelayOrigin(*got);
    ASSERT_TRUE(again.has_value()) << *got;
    EXPECT_EQ(*again, *got);
  }
}

TEST(NormalizeRelayOriginTest, RefusesEverythingElseWithTheOneError) {
  const std::string_view cases[] = {
      "",
      "   ",
      "relay.example.com",
      "ftp://relay.example.com",
      "https:relay.example.com",
      "https:/relay.example.com",
      "https://",
      "https:///path",
      "https://user@relay.example.com",
      "https://user:pw@relay.example.com",
      "https://relay.example.com/?x=1",
      "https://relay.example.com/#top",
      "https://relay.example.com:99x",
      "https://rel ay.example.com",
      "https://relay.example.com/%zz",
      "https://relay\n.example.com",
      "https://[::1",
      "1https://relay.example.com",
  };
  for (std::string_view raw : cases) {
    auto got = NormalizeRelayOrigin(raw);
    ASSERT_FALSE(got.has_value()) << raw;
    EXPECT_TRUE(got.error().Is(kErrInvalidOrigin)) << raw;
    EXPECT_EQ(got.error().message(), "relaycrypto: invalid relay origin");
  }
}

TEST(CanonicalOfficialOriginTest, OnlyTheCanonicalHttpsFormWithoutAPath) {
  EXPECT_TRUE(CanonicalOfficialOrigin("https://relay.example.com"));
  EXPECT_TRUE(CanonicalOfficialOrigin("https://relay.example.com:8443"));
  for (const char* no : {"http://relay.example.com", "https://Relay.example.com",
                         "https://relay.example.com/", "https://relay.example.com/v1",
                         "https://relay.example.com:443", " https://relay.example.com", ""}) {
    EXPECT_FALSE(CanonicalOfficialOrigin(no)) << no;
  }
}

}  // namespace
}  // namespace zuvi::relaycrypto
