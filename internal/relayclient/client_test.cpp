#include "internal/relayclient/client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/identity/identity.h"
#include "internal/relayclient/test_util.h"
#include "internal/relayclient/url.h"
#include "internal/relaycrypto/owner_auth.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relayclient {
namespace {

using testing::Answer;
using testing::Code;
using testing::Diag;
using testing::FakeTransport;

constexpr std::string_view kOrigin = "https://relay.example.com/relay";

std::unique_ptr<Client> NewClient(std::shared_ptr<Transport> http, Config cfg = {}) {
  cfg.base_url = cfg.base_url.empty() ? std::string(kOrigin) : cfg.base_url;
  cfg.http = std::move(http);
  cfg.storage_transport = std::make_shared<FakeTransport>();
  return Client::New(std::move(cfg)).value();
}

Config With(std::function<void(Config&)> f) {
  Config c;
  f(c);
  return c;
}

HttpRequest Get(std::string_view url) {
  HttpRequest r;
  r.url = url;
  return r;
}

TEST(NewTest, OriginRules) {
  struct Case {
    std::string base;
    std::string origin;  // empty: refused
  };
  const Case cases[] = {
      {"", std::string(kOfficialOrigin)},
      {"  HTTPS://Relay.Example.com:443/ ", "https://relay.example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://relay.example.com", ""},  // keys would cross the network in clear
      {"http://10.0.0.2:80", ""},
      {"ftp://relay.example.com", ""},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.base_url = c.base;
    auto client = Client::New(cfg);
    if (c.origin.empty()) {
      ASSERT_FALSE(client.has_value()) << c.base;
      EXPECT_TRUE(client.error().Is(relaycrypto::kErrInvalidOrigin));
    } else {
      ASSERT_TRUE(client.has_value()) << c.base;
      EXPECT_EQ((*client)->Origin(), c.origin);
    }
  }
}

TEST(OriginTest, SameBoundOriginAndPeers) {
  auto c = NewClient(std::make_shared<FakeTransport>());
  const std::pair<std::string_view, bool> urls[] = {
      {"https://relay.example.com/relay", true},
      {"https://relay.example.com/relay/api/x?y=1", true},
      {"https://RELAY.example.com:443/relay/v1", true},
      {"https://relay.example.com/relayx", false},
      {"https://relay.example.com/", false},
      {"https://relay.example.com:8443/relay/v1", false},
      {"http://relay.example.com/relay/v1", false},
      {"https://other.example.com/relay/v1", false},
      {"", false},
  };
  for (auto [url, want] : urls) EXPECT_EQ(c->SameBoundOrigin(url), want) << url;

  EXPECT_TRUE(c->ValidatePeerOrigin("HTTPS://relay.example.com/relay/").has_value());
  auto bad = c->ValidatePeerOrigin("https://relay.example.com");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "relay: origin_mismatch");

  EXPECT_TRUE(CanonicalOfficialOrigin("https://relay.example.com"));
  for (std::string_view no :
       {"https://relay.example.com/", "HTTPS://relay.example.com", "https://relay.example.com:443",
        "http://relay.example.com", "https://relay.example.com/p", " https://relay.example.com"}) {
    EXPECT_FALSE(CanonicalOfficialOrigin(no)) << no;
  }
  const std::vector<std::string> allowed = {"https://relay.example.com"};
  EXPECT_TRUE(ValidateOfficialPeerOrigin("https://relay.example.com", allowed).has_value());
  EXPECT_FALSE(ValidateOfficialPeerOrigin("https://other.example.com", allowed).has_value());
}

TEST(UrlTest, LoopbackHosts) {
  for (std::string_view yes :
       {"localhost", "LOCALHOST", " 127.0.0.2 ", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackHost(yes)) << yes;
  }
  for (std::string_view no : {"localhost.", "a.localhost", "128.0.0.1", "::2", "example.com"}) {
    EXPECT_FALSE(IsLoopbackHost(no)) << no;
  }
}

TEST(ControlTest, RequestsOutsideTheOriginAreNeverSent) {
  auto fake = std::make_shared<FakeTransport>();
  auto c = NewClient(fake);
  for (std::string_view url : {"https://relay.example.com/other", "https://evil.example.com/relay",
                               "http://relay.example.com/relay/x"}) {
    auto got = c->DoControl(base::Context::Background(), Get(url));
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(Code(got.error()), "origin_mismatch");
  }
  EXPECT_EQ(fake->count(), 0u);
}

TEST(ControlTest, RedirectsAreFollowedInsideTheOriginOnly) {
  struct Case {
    std::vector<std::string> locations;  // one redirect per hop, then 200
    bool ok;
    size_t sent;
  };
  const Case cases[] = {
      {{"/relay/a"}, true, 2},
      {{"/relay/a", "https://relay.example.com/relay/b"}, true, 3},
      {{"/relay/a", "/relay/b", "/relay/c"}, false, 3},  // the third redirect
      {{"https://evil.example.com/relay/a"}, false, 1},
      {{"/elsewhere"}, false, 1},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeTransport>();
    size_t hop = 0;
    fake->set_handler([&](const HttpRequest&) -> base::Result<HttpResponse> {
      if (hop < c.locations.size()) return Answer(307, "", {{"Location", c.locations[hop++]}});
      return Answer(200);
    });
    auto client = NewClient(fake, With([](Config& c) { c.access_key = "k1"; }));
    auto got = client->DoControl(base::Context::Background(),
                                 Get("https://relay.example.com/relay/start"));
    EXPECT_EQ(got.has_value(), c.ok) << c.locations.size();
    if (!c.ok) {
      EXPECT_EQ(Code(got.error()), "origin_mismatch");
    }
    EXPECT_EQ(fake->count(), c.sent);
    // Every hop that went out carried the key; nothing went outside.
    for (const HttpRequest& r : fake->requests()) {
      EXPECT_TRUE(client->SameBoundOrigin(r.url)) << r.url;
      EXPECT_EQ(HeaderValue(r.headers, "X-Zuvi-Relay-Key").value_or(""), "k1");
    }
  }
}

// A provider whose key changes when asked to, and a callback that counts.
struct KeyState {
  std::mutex mu;
  std::string key = "old";
  bool available = true;
  std::string rotate_to;  // the key after the callback, empty: unchanged
  bool answer = true;
  int calls = 0;
  std::string refused;
};

Config KeyConfig(KeyState& s) {
  Config cfg;
  cfg.access_key_provider = [&s] {
    std::lock_guard lock(s.mu);
    return std::pair<std::string, bool>(" " + s.key + " ", s.available);
  };
  cfg.on_auth_failure = [&s](const base::Context&, std::string_view key) {
    std::lock_guard lock(s.mu);
    ++s.calls;
    s.refused = key;
    if (!s.rotate_to.empty()) s.key = s.rotate_to;
    if (s.rotate_to == "-") s.available = false;
    return s.answer;
  };
  return cfg;
}

TEST(ControlTest, RetryAfterRefusedKey) {
  struct Case {
    const char* name;
    std::string rotate_to;
    bool answer;
    size_t sent;
    int status;        // of the answer returned, 0: an error
    std::string code;  // of the error
  };
  const Case cases[] = {
      {"new key", "new", true, 2, 200, ""},
      {"same key", "", true, 1, 401, ""},
      {"declined, key still there", "", false, 1, 401, ""},
      {"declined, no key left", "-", false, 1, 0, "unavailable"},
  };
  for (const Case& c : cases) {
    KeyState s;
    s.rotate_to = c.rotate_to;
    s.answer = c.answer;
    auto fake = std::make_shared<FakeTransport>([](const HttpRequest& r) {
      const bool good =
          HeaderValue(r.headers, "X-Zuvi-Relay-Key") == std::optional<std::string>("new");
      return base::Result<HttpResponse>(Answer(good ? 200 : 401, "refused"));
    });
    auto client = NewClient(fake, KeyConfig(s));
    auto got =
        client->DoControl(base::Context::Background(), Get("https://relay.example.com/relay/x"));
    EXPECT_EQ(fake->count(), c.sent) << c.name;
    EXPECT_EQ(s.calls, 1) << c.name;
    EXPECT_EQ(s.refused, "old") << c.name;
    if (c.status == 0) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(Code(got.error()), c.code);
      EXPECT_EQ(Diag(got.error()), "auth_unavailable");
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->status, c.status) << c.name;
      if (c.answer && c.status == 401) {
        EXPECT_TRUE(got->body.empty()) << c.name;
      }
    }
  }
  // Without a callback the 401 is the answer; with no key at all nothing is sent.
  KeyState none;
  none.available = false;
  auto fake = std::make_shared<FakeTransport>();
  auto client = NewClient(fake, KeyConfig(none));
  auto got =
      client->DoControl(base::Context::Background(), Get("https://relay.example.com/relay/x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(Code(got.error()), "unavailable");
  EXPECT_EQ(Diag(got.error()), "auth_unavailable");
  EXPECT_EQ(fake->count(), 0u);
}

TEST(CapabilityTest, LearnedFromHeaders) {
  struct Step {
    int status;
    Headers headers;
    std::pair<int64_t, bool> direct, inline_max;
  };
  const std::vector<Step> steps = {
      {500, {}, {0, false}, {0, false}},  // absent on an error: no change
      {200,
       {{"X-Zuvi-Relay-Direct-Max-Bytes", "5000000"}, {"X-Zuvi-Relay-Inline-Max-Bytes", "100000"}},
       {2097168, true},
       {65536, true}},
      {200,
       {{"X-Zuvi-Relay-Direct-Max-Bytes", "abc"}, {"X-Zuvi-Relay-Inline-Max-Bytes", "10"}},
       {2097168, true},
       {10, true}},  // no number: no change
      {200, {{"X-Zuvi-Relay-Direct-Max-Bytes", "0"}}, {0, true}, {0, true}},
      {200,
       {{"X-Zuvi-Relay-Direct-Max-Bytes", " 7 "}, {"X-Zuvi-Relay-Inline-Max-Bytes", "5"}},
       {7, true},
       {5, true}},
      {200, {}, {0, true}, {0, true}},  // absent on a success: disabled
  };
  auto fake = std::make_shared<FakeTransport>();
  auto c = NewClient(fake);
  for (size_t i = 0; i < steps.size(); ++i) {
    fake->set_handler([&](const HttpRequest&) {
      return base::Result<HttpResponse>(Answer(steps[i].status, "", steps[i].headers));
    });
    ASSERT_TRUE(
        c->DoControl(base::Context::Background(), Get("https://relay.example.com/relay/x")));
    EXPECT_EQ(c->DirectMaxBytes(), steps[i].direct) << i;
    EXPECT_EQ(c->InlineMaxBytes(), steps[i].inline_max) << i;
  }
  // With inline disabled by configuration the inline header is ignored.
  auto off = NewClient(fake, With([](Config& c) { c.disable_inline = true; }));
  fake->set_handler([](const HttpRequest&) {
    return base::Result<HttpResponse>(Answer(200, "", {{"X-Zuvi-Relay-Inline-Max-Bytes", "100"}}));
  });
  ASSERT_TRUE(
      off->DoControl(base::Context::Background(), Get("https://relay.example.com/relay/x")));
  EXPECT_EQ(off->InlineMaxBytes(), (std::pair<int64_t, bool>(0, true)));
}

TEST(OwnerSigningTest, HeadersVerifyOverTheRequestTarget) {
  auto id = identity::Identity::FromSeed(std::vector<uint8_t>(32, 3)).value();
  auto signer = relaycrypto::IdentitySigner(id);
  base::ManualClock clock(1'700'000'000'000);
  auto c = NewClient(std::make_shared<FakeTransport>(), With([&](Config& c) { c.clock = &clock; }));
  HttpRequest req;
  req.method = "put";
  req.url = "https://relay.example.com/relay/v1/x?inline=1";
  ASSERT_TRUE(c->SignOwnerRequest(req, signer.get(), "body"));
  relaycrypto::OwnerAuth auth;
  auth.public_key = HeaderValue(req.headers, "X-Zuvi-PubKey").value();
  auth.timestamp = HeaderValue(req.headers, "X-Zuvi-Timestamp").value();
  auth.nonce = HeaderValue(req.headers, "X-Zuvi-Nonce").value();
  auth.signature = HeaderValue(req.headers, "X-Zuvi-Sig").value();
  EXPECT_EQ(auth.timestamp, "1700000000");
  const std::string_view body = "body";
  const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), 4);
  EXPECT_TRUE(relaycrypto::VerifyOwnerAuth(auth, kOrigin, "PUT", "/relay/v1/x?inline=1", bytes));
  EXPECT_FALSE(relaycrypto::VerifyOwnerAuth(auth, kOrigin, "PUT", "/relay/v1/x", bytes));
}

TEST(ErrorTest, TextAndMapping) {
  EXPECT_EQ(MakeError(0, "unavailable").message(), "relay: unavailable");
  EXPECT_EQ(MakeError(429, "resource_exhausted").message(), "relay: resource_exhausted (http 429)");
  const std::pair<int, std::string_view> map[] = {
      {400, "invalid_argument"}, {401, "permission_denied"},  {403, "permission_denied"},
      {404, "not_found"},        {410, "not_found"},          {409, "conflict"},
      {413, "limit_exceeded"},   {429, "resource_exhausted"}, {500, "unavailable"},
      {302, "unavailable"},
  };
  for (auto [status, code] : map) {
    const base::Error e = MapHTTPStatus(status);
    EXPECT_EQ(Code(e), code) << status;
    EXPECT_EQ(testing::Status(e), status);
    EXPECT_TRUE(e.Is(kErrRelay));
  }
}

// A relay that asks to be left alone says for how long in seconds or until a date; the wait is
// taken from either, within the cap, and anything else asks nothing.
TEST(ErrorTest, RetryAfterInSecondsOrAsADate) {
  // 2023-11-14 22:13:20 UTC.
  constexpr int64_t kNow = 1'700'000'000'000;
  const struct {
    const char* value;
    std::optional<int64_t> want;
  } cases[] = {
      {"120", 120'000},
      {" 1 ", 1'000},
      {"0", 0},
      {"86400", kMaxRetryAfterMs},
      {"99999999999999999999999", kMaxRetryAfterMs},
      {"Tue, 14 Nov 2023 22:13:50 GMT", 30'000},
      {"Tue, 14 Nov 2023 22:13:20 GMT", 0},
      {"Mon, 13 Nov 2023 00:00:00 GMT", 0},
      {"Fri, 01 Dec 2023 00:00:00 GMT", kMaxRetryAfterMs},
      {"Tue, 14 Nov 2023 22:13:50 UTC", std::nullopt},
      {"Tue, 31 Nov 2023 22:13:50 GMT", std::nullopt},
      {"Tue, 14 Nov 2023 25:13:50 GMT", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRetryAfter(c.value, kNow), c.want) << c.value;
  }
  HttpResponse busy;
  busy.status = 503;
  busy.headers = {{"Retry-After", "7"}};
  const base::Error e = MapAnswer(busy, kNow);
  ASSERT_NE(AsRelayError(e), nullptr);
  EXPECT_EQ(AsRelayError(e)->code, "unavailable");
  EXPECT_EQ(AsRelayError(e)->status, 503);
  EXPECT_EQ(AsRelayError(e)->retry_after_ms, 7'000);
  EXPECT_EQ(e.message(), "relay: unavailable (http 503)");
  busy.headers = {{"Retry-After", "later"}};
  EXPECT_EQ(AsRelayError(MapAnswer(busy, kNow))->retry_after_ms, 0);
  EXPECT_EQ(AsRelayError(MapHTTPStatus(429))->retry_after_ms, 0);
}

}  // namespace
}  // namespace zuvi::relayclient
