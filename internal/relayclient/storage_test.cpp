#include <gtest/gtest.h>

#include <map>

#include "internal/relayclient/client.h"
#include "internal/relayclient/test_util.h"

namespace zuvi::relayclient {
namespace {

using testing::Answer;
using testing::Code;
using testing::Diag;
using testing::FakeTransport;

platform::IpAddress Ip(std::string_view s) { return platform::ParseIp(s).value(); }

// A client whose resolver answers from a table and whose storage transport only records: no test
// here sends a packet anywhere.
struct Fixture {
  std::map<std::string, std::vector<std::string>> names;
  std::map<std::string, std::string> env;
  std::shared_ptr<FakeTransport> storage = std::make_shared<FakeTransport>();
  std::unique_ptr<Client> client;

  explicit Fixture(bool loopback = false, std::string origin = "https://relay.example.com") {
    Config cfg;
    cfg.base_url = std::move(origin);
    cfg.http = std::make_shared<FakeTransport>();
    cfg.storage_transport = storage;
    cfg.allow_loopback_storage = loopback;
    cfg.resolver = [this](const base::Context&,
                          std::string_view host) -> base::Result<std::vector<platform::IpAddress>> {
      auto it = names.find(std::string(host));
      if (it == names.end()) return base::Err(base::Error(kErrTransportDNS, "no such host"));
      std::vector<platform::IpAddress> out;
      for (const auto& s : it->second) out.push_back(Ip(s));
      return out;
    };
    cfg.getenv = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    client = Client::New(std::move(cfg)).value();
  }
};

TEST(StorageIPTest, Policy) {
  const std::pair<std::string_view, bool> cases[] = {
      {"8.8.8.8", true},
      {"10.0.0.5", false},
      {"172.16.0.1", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.1.1", false},
      {"224.0.0.1", false},
      {"239.1.1.1", false},
      {"0.0.0.0", false},
      {"100.64.1.1", false},
      {"100.127.255.255", false},
      {"100.63.255.255", true},
      {"100.128.0.1", true},
      {"127.0.0.1", false},
      {"::1", false},
      {"::", false},
      {"fc00::1", false},
      {"fd12::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"ff12::1", false},
      {"ff01::1", false},
      {"ff05::1", false},
      {"2001:db8::1", true},
      {"::ffff:192.168.1.1", false},
      {"::ffff:8.8.8.8", true},
  };
  for (auto [ip, want] : cases) EXPECT_EQ(IsAllowedStorageIP(Ip(ip), false), want) << ip;
  EXPECT_TRUE(IsAllowedStorageIP(Ip("127.0.0.1"), true));
  EXPECT_TRUE(IsAllowedStorageIP(Ip("::1"), true));
  EXPECT_TRUE(IsAllowedStorageIP(Ip("::ffff:127.0.0.1"), true));
  const base::Error blocked = BlockedStorageAddress(Ip("::ffff:192.168.1.1"));
  const Error* re = AsRelayError(blocked);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(platform::FormatIp(*re->blocked), "192.168.1.1");
  EXPECT_EQ(blocked.message(), "relay: invalid_storage_url");
}

TEST(StorageURLTest, Validation) {
  struct Case {
    std::string_view url;
    bool loopback;
    std::string code;  // empty: accepted
    std::string diag;
  };
  const Case cases[] = {
      {"https://storage.example.com/o?sig=1", false, "", ""},
      {"https://10.0.0.5/o", false, "invalid_storage_url", "address_blocked"},
      {"https://[::ffff:192.168.1.1]/o", false, "invalid_storage_url", "address_blocked"},
      {"http://storage.example.com/o", true, "invalid_storage_url", ""},
      {"http://127.0.0.1:9/o", true, "", ""},
      {"http://127.0.0.1:9/o", false, "invalid_storage_url", ""},
      {"https://localhost/o", false, "invalid_storage_url", ""},
      {"https://localhost/o", true, "", ""},
      {"https://a.localhost/o", false, "invalid_storage_url", ""},
      {"https://a.localhost/o", true, "", ""},
      {"https://[::1]/o", false, "invalid_storage_url", "address_blocked"},
      {"https://[::1]/o", true, "", ""},
      {"https://user@storage.example.com/o", false, "invalid_storage_url", ""},
      {"https://storage.example.com/o#f", false, "invalid_storage_url", ""},
      {"ftp://storage.example.com/o", false, "invalid_storage_url", ""},
      {"https:storage", false, "invalid_storage_url", ""},
      {"", false, "invalid_storage_url", ""},
  };
  for (const Case& c : cases) {
    Fixture f(c.loopback);
    auto st = f.client->ValidateStorageURL(c.url);
    if (c.code.empty()) {
      EXPECT_TRUE(st.has_value()) << c.url << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value()) << c.url;
      EXPECT_EQ(Code(st.error()), c.code) << c.url;
      EXPECT_EQ(Diag(st.error()), c.diag) << c.url;
    }
  }
}

TEST(StorageGuardTest, ConnectsOnlyToAllowedAddresses) {
  Fixture f;
  f.names["mixed.example"] = {"10.1.1.1", "203.0.113.7", "192.168.0.9"};
  f.names["private.example"] = {"192.168.5.5", "10.0.0.1"};
  f.names["empty.example"] = {};
  f.storage->set_handler(
      [](const HttpRequest&) { return base::Result<HttpResponse>(Answer(200)); });

  HttpRequest req;
  req.url = "https://mixed.example:8443/o";
  req.headers = {{"X-Zuvi-Relay-Key", "k"},
                 {"Authorization", "Bearer t"},
                 {"x-zuvi-anything", "1"},
                 {"Content-Type", "a/b"}};
  ASSERT_TRUE(f.client->DoStorage(base::Context::Background(), req));
  const HttpRequest sent = f.storage->requests().back();
  ASSERT_TRUE(sent.pins.has_value());
  EXPECT_EQ(sent.pins->host, "mixed.example");
  EXPECT_EQ(sent.pins->port, 8443);
  ASSERT_EQ(sent.pins->addresses.size(), 1u);
  EXPECT_EQ(platform::FormatIp(sent.pins->addresses[0]), "203.0.113.7");
  EXPECT_EQ(sent.headers, (Headers{{"Content-Type", "a/b"}}));
  EXPECT_TRUE(sent.proxy.empty());

  struct Refused {
    std::string url, code, diag, blocked;
  };
  const Refused refused[] = {
      {"https://private.example/o", "invalid_storage_url", "address_blocked", "192.168.5.5"},
      {"https://empty.example/o", "unavailable", "dns", ""},
      {"https://unknown.example/o", "unavailable", "dns", ""},
      {"https://10.9.9.9/o", "invalid_storage_url", "address_blocked", "10.9.9.9"},
  };
  const size_t before = f.storage->count();
  for (const Refused& r : refused) {
    HttpRequest q;
    q.url = r.url;
    auto got = f.client->DoStorage(base::Context::Background(), q);
    ASSERT_FALSE(got.has_value()) << r.url;
    EXPECT_EQ(Code(got.error()), r.code) << r.url;
    EXPECT_EQ(Diag(got.error()), r.diag) << r.url;
    const Error* re = AsRelayError(got.error());
    EXPECT_EQ(re->blocked ? platform::FormatIp(*re->blocked) : "", r.blocked) << r.url;
  }
  EXPECT_EQ(f.storage->count(), before);
}

// A relay on a LAN, a cloud network's private address or a carrier's shared range hands out
// storage URLs on its own host: those are reached, as its control requests are, while storage
// URLs pointing at any other private host stay refused.
TEST(StorageGuardTest, TheRelaysOwnHostIsReachedWhateverItsNetwork) {
  struct Case {
    std::string origin, url;
    std::string pinned;   // the address connected to; empty: refused
    std::string blocked;  // the refused address
  };
  const Case cases[] = {
      {"https://10.0.0.5:8443", "https://10.0.0.5:8081/o", "10.0.0.5", ""},
      {"https://172.16.0.9", "https://172.16.0.9:8081/o", "172.16.0.9", ""},
      {"https://192.168.1.5", "https://[::ffff:192.168.1.5]:8081/o", "192.168.1.5", ""},
      {"https://100.64.3.4", "https://100.64.3.4:8081/o", "100.64.3.4", ""},
      {"https://[fd00::5]:8443", "https://[fd00::5]:8081/o", "fd00::5", ""},
      {"https://[FD00:0::5]", "https://[fd00::5]/o", "fd00::5", ""},
      {"https://relay.lan:8443", "https://relay.lan:8081/o", "192.168.1.5", ""},
      {"https://relay.lan", "https://RELAY.lan/o", "192.168.1.5", ""},
      // Elsewhere in private ranges: refused as ever.
      {"https://10.0.0.5", "https://10.0.0.6/o", "", "10.0.0.6"},
      {"https://[fd00::5]", "https://[fd00::6]/o", "", "fd00::6"},
      {"https://relay.lan", "https://other.lan/o", "", "192.168.1.6"},
      {"https://relay.lan", "https://192.168.1.5/o", "", "192.168.1.5"},
      // A wildcard or multicast address is no server's, whatever the origin.
      {"https://0.0.0.0:8443", "https://0.0.0.0:8081/o", "", "0.0.0.0"},
      {"https://10.0.0.5", "https://[::]:8081/o", "", "::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin + " -> " + c.url);
    Fixture f(false, c.origin);
    f.names["relay.lan"] = {"192.168.1.5"};
    f.names["other.lan"] = {"192.168.1.6"};
    f.storage->set_handler(
        [](const HttpRequest&) { return base::Result<HttpResponse>(Answer(200)); });
    HttpRequest req;
    req.method = "PUT";
    req.url = c.url;
    auto got = f.client->DoStorage(base::Context::Background(), req);
    if (!c.pinned.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      ASSERT_EQ(f.storage->count(), 1u);
      const HttpRequest sent = f.storage->requests().back();
      ASSERT_TRUE(sent.pins && sent.pins->addresses.size() == 1);
      EXPECT_EQ(platform::FormatIp(sent.pins->addresses[0]), c.pinned);
      EXPECT_TRUE(f.client->ValidateStorageURL(c.url).has_value());
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(f.storage->count(), 0u);
    EXPECT_EQ(Code(got.error()), "invalid_storage_url");
    EXPECT_EQ(Diag(got.error()), "address_blocked");
    const Error* re = AsRelayError(got.error());
    EXPECT_EQ(re->blocked ? platform::FormatIp(*re->blocked) : "", c.blocked);
  }
}

TEST(StorageGuardTest, RedirectPolicy) {
  struct Case {
    std::string method;
    std::vector<std::string> locations;
    std::string code, diag;  // empty: success
    size_t sent;
  };
  const Case cases[] = {
      {"GET", {"https://s.example/b", "/c"}, "", "", 3},
      {"GET", {"/a", "/b", "/c"}, "unavailable", "redirect_blocked", 3},
      {"PUT", {"/a"}, "invalid_storage_url", "redirect_blocked", 1},
      {"GET", {"https://10.0.0.1/x"}, "invalid_storage_url", "address_blocked", 1},
      {"GET", {"http://s.example/x"}, "invalid_storage_url", "", 1},
  };
  for (const Case& c : cases) {
    auto storage = std::make_shared<FakeTransport>();
    size_t hop = 0;
    storage->set_handler([&](const HttpRequest&) -> base::Result<HttpResponse> {
      if (hop < c.locations.size()) return Answer(302, "", {{"Location", c.locations[hop++]}});
      return Answer(200, "data");
    });
    Config cfg;
    cfg.base_url = "https://relay.example.com";
    cfg.http = std::make_shared<FakeTransport>();
    cfg.storage_transport = storage;
    cfg.resolver = [](const base::Context&, std::string_view) {
      return base::Result<std::vector<platform::IpAddress>>(
          std::vector<platform::IpAddress>{Ip("203.0.113.7")});
    };
    cfg.getenv = [](std::string_view) { return std::optional<std::string>(); };
    auto client = Client::New(std::move(cfg)).value();
    HttpRequest req;
    req.method = c.method;
    req.url = "https://s.example/start";
    auto got = client->DoStorage(base::Context::Background(), req);
    EXPECT_EQ(storage->count(), c.sent) << c.method << c.locations.size();
    if (c.code.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->body, "data");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(Code(got.error()), c.code);
      EXPECT_EQ(Diag(got.error()), c.diag);
    }
    for (const HttpRequest& r : storage->requests()) {
      EXPECT_FALSE(HeaderValue(r.headers, "X-Zuvi-Relay-Key").has_value());
    }
  }
}

TEST(StorageGuardTest, EnvironmentProxies) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url, proxy;
  };
  const Case cases[] = {
      {{{"https_proxy", "http://127.0.0.1:3128"}}, "https://s.example/o", "http://127.0.0.1:3128"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://s.example/o", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "http://s.example/o", ""},  // never the upper-case form
      {{{"http_proxy", "http://p:1"}}, "http://s.example/o", "http://p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.org, .s.example"}},
       "https://a.s.example/o",
       ""},
      {{{"https_proxy", "http://p:1"}, {"NO_PROXY", "s.example"}}, "https://s.example/o", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https://s.example/o", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "xs.example"}},
       "https://s.example/o",
       "http://p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "s.example:444"}},
       "https://s.example/o",
       "http://p:1"},
      {{}, "https://s.example/o", ""},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.env = c.env;
    EXPECT_EQ(f.client->ProxyFor(c.url), c.proxy) << c.url;
  }
  // Through a proxy the request carries no pins, and the host is not resolved here.
  Fixture f;
  f.env = {{"https_proxy", "http://127.0.0.1:3128"}};
  HttpRequest req;
  req.url = "https://unresolvable.example/o";
  ASSERT_TRUE(f.client->DoStorage(base::Context::Background(), req));
  EXPECT_EQ(f.storage->requests().back().proxy, "http://127.0.0.1:3128");
  EXPECT_FALSE(f.storage->requests().back().pins.has_value());
}

TEST(StorageHeadersTest, GrantHeadersAreFiltered) {
  Headers h;
  ApplySafeStorageHeaders(h, {{"Authorization", "x"},
                              {"host", "x"},
                              {"Content-Length", "1"},
                              {"X-Zuvi-Relay-Key", "k"},
                              {"x-zuvi-other", "1"},
                              {" content-type ", "application/octet-stream"},
                              {"x-amz-meta", "m"}});
  EXPECT_EQ(h, (Headers{{"Content-Type", "application/octet-stream"}, {"X-Amz-Meta", "m"}}));
}

}  // namespace
}  // namespace zuvi::relayclient
