#include "internal/relayserver/listen_address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "internal/relayserver/service.h"

namespace zuvi::relay {
namespace {

TEST(StorageUrlOriginTest, StorageURLsNameAHostClientsReach) {
  const struct Case {
    const char* given;
    const char* control_origin;
    const char* want;  // "!": refused
  } cases[] = {
      // The control origin's host at the storage port, whatever address storage listens on.
      {"", "http://192.168.1.5:8080", "http://192.168.1.5:8081"},
      {"", "https://relay.example", "http://relay.example:8081"},
      {"", "http://[2001:db8::1]:8443", "http://[2001:db8::1]:8081"},
      {"", "http://0.0.0.0:8080", "!"},
      {"", "http://[::]:8080", "!"},
      // Given: normalised, names allowed.
      {"https://Storage.Example:443/", "http://10.0.0.5:8080", "https://storage.example"},
      {"https://[2001:DB8::2]:9443", "http://10.0.0.5:8080", "https://[2001:db8::2]:9443"},
      {"http://0.0.0.0:8081", "http://10.0.0.5:8080", "!"},
      {"ftp://storage.example", "http://10.0.0.5:8080", "!"},
      {"https://user@storage.example", "http://10.0.0.5:8080", "!"},
  };
  for (const Case& c : cases) {
    auto got = StorageUrlOrigin(c.given, c.control_origin, "http://", 8081);
    EXPECT_EQ(got ? *got : "!", c.want) << c.given << " " << c.control_origin;
  }
}

TEST(ListenHostPortTest, AddressesAndNamesAreTakenMalformedOnesRefused) {
  const struct Case {
    const char* text;
    const char* host;  // "!": refused
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080},
      {"[::1]:0", "::1", 0},
      {"0.0.0.0:1", "0.0.0.0", 1},
      {"localhost:9", "", 9},  // resolved: loopback, of either family
      {"::1:80", "!", 0},
      {"[::1:80", "!", 0},
      {"localhost:99999", "!", 0},
      {"localhost", "!", 0},
      {":80", "!", 0},
      {"256.1.1.1:80", "!", 0},
      {"no-such-host.invalid:80", "!", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ListenHostPort(c.text);
    if (std::string_view(c.host) == "!") {
      EXPECT_FALSE(got.has_value()) << got->first;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    if (*c.host != '\0') {
      EXPECT_EQ(got->first, c.host);
    } else {
      EXPECT_TRUE(got->first == "127.0.0.1" || got->first == "::1") << got->first;
    }
    EXPECT_EQ(got->second, c.port);
  }
}

// A relay whose storage listens on every interface hands out URLs on the host its clients reach
// it at; one whose control origin names no host refuses to start rather than hand out URLs no
// client can follow.
TEST(StorageUrlOriginTest, ARelayOnEveryInterfaceHandsOutItsOriginsHost) {
  const struct Case {
    const char* listen;
    const char* storage_listen;
    const char* origin;
    const char* storage_origin;
    const char* want_host;  // "!": the relay does not start
  } cases[] = {
      {"127.0.0.1:0", "0.0.0.0:0", "", "", "http://127.0.0.1:"},
      {"[::1]:0", "[::]:0", "", "", "http://[::1]:"},
      {"0.0.0.0:0", "0.0.0.0:0", "http://localhost:8080", "", "http://localhost:"},
      {"0.0.0.0:0", "0.0.0.0:0", "", "", "!"},
      {"127.0.0.1:0", "localhost:0", "", "https://storage.example", "https://storage.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " " + c.storage_listen);
    std::string tmpl = ::testing::TempDir() + "zuvi-listen-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    Options o;
    o.data_dir = tmpl;
    o.listen = c.listen;
    o.storage_listen = c.storage_listen;
    o.origin = c.origin;
    o.storage_origin = c.storage_origin;
    auto service = Service::Start(o);
    if (std::string_view(c.want_host) == "!") {
      EXPECT_FALSE(service.has_value());
    } else {
      ASSERT_TRUE(service.has_value()) << service.error().message();
      std::string want = c.want_host;
      if (want.ends_with(':')) want += std::to_string((*service)->storage_port());
      EXPECT_EQ((*service)->relay().settings().storage_origin, want);
      (*service)->Stop();
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  }
}

}  // namespace
}  // namespace zuvi::relay
