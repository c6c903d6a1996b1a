#include "base/http_url.h"

#include <gtest/gtest.h>

namespace zuvi::base {
namespace {

TEST(SplitHttpUrlTest, Table) {
  struct Case {
    std::string_view url;
    bool ok;
    std::string_view scheme, host, port;
    bool userinfo = false;
  } cases[] = {
      {"https://example.org/path?q#f", true, "https", "example.org", ""},
      {"HTTP://user:pw@Host:8080", true, "http", "Host", "8080", true},
      {"http://user@host/a@b", true, "http", "host", "", true},
      {"http://@host", true, "http", "host", "", true},
      {"http://host/path@x", true, "http", "host", ""},
      {"http://host?q=a@b", true, "http", "host", ""},
      {"http://[::1]:99/x", true, "http", "::1", "99"},
      {"http://[fe80::1]", true, "http", "fe80::1", ""},
      {"http://", true, "http", "", ""},
      {"http://h:", true, "http", "h", ""},
      {"http://[::1]x", false, "", "", ""},
      {"http://[::1", false, "", "", ""},
      {"ftp://host", false, "", "", ""},
      {"https:host", false, "", "", ""},
      {"://host", false, "", "", ""},
      {"1http://host", false, "", "", ""},
      {"ht*p://host", false, "", "", ""},
      {"example.org", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto parts = SplitHttpUrl(c.url);
    ASSERT_EQ(parts.has_value(), c.ok) << c.url;
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->userinfo, c.userinfo) << c.url;
  }
}

}  // namespace
}  // namespace zuvi::base
