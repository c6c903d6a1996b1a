// Clients behind a reverse proxy the relay trusts: each is its own source address for the
// listener's per-address shares, named by the proxy's X-Forwarded-For hop or PROXY header; what an
// untrusted peer says of either is not taken.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "internal/relayserver/default_relay_test_util.h"
#include "internal/relayserver/forwarded_client.h"
#include "internal/relayserver/probe_test_util.h"

namespace zuvi::relay::testing {
namespace {

constexpr std::string_view kProxyAddress = "127.0.0.9";

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A binary PROXY header for a TCP over IPv4 client; LOCAL when local.
std::vector<uint8_t> BinaryHeader(const std::array<uint8_t, 4>& client, bool local = false) {
  std::vector<uint8_t> h = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
  h.push_back(local ? 0x20 : 0x21);
  h.push_back(0x11);
  h.push_back(0);
  h.push_back(12);
  h.insert(h.end(), client.begin(), client.end());
  for (uint8_t b : {127, 0, 0, 1, 0x30, 0x39, 0x01, 0xBB}) h.push_back(b);
  return h;
}

TEST(ForwardedClientTest, TheProxysOwnHopAndHeaderNameTheClient) {
  struct Forwarded {
    std::vector<httpd::Header> headers;
    std::string client;  // "!": refused
  } forwarded[] = {
      {{}, ""},
      {{{"X-Forwarded-For", "192.0.2.1"}}, "192.0.2.1"},
      // What the client itself wrote before the proxy's hop does not count.
      {{{"x-forwarded-for", "10.9.9.9, 192.0.2.1"}}, "192.0.2.1"},
      {{{"X-Forwarded-For", "10.9.9.9"}, {"X-Forwarded-For", " 2001:db8::1 "}}, "2001:db8::1"},
      {{{"X-Forwarded-For", "::ffff:192.0.2.1"}}, "192.0.2.1"},
      {{{"X-Forwarded-For", "192.0.2.1, unknown"}}, "!"},
      {{{"X-Forwarded-For", ""}}, "!"},
  };
  for (const Forwarded& f : forwarded) {
    base::Result<std::string> got = ForwardedFor(f.headers);
    const std::string seen = got ? *got : "!";
    EXPECT_EQ(seen, f.client) << (f.headers.empty() ? "" : f.headers.back().value);
  }

  struct Header {
    std::vector<uint8_t> bytes;
    std::string client;  // "!": malformed
  } headers[] = {
      {Bytes("PROXY TCP4 192.0.2.1 127.0.0.1 40000 443\r\n"), "192.0.2.1"},
      {Bytes("PROXY TCP6 2001:db8::1 ::1 40000 443\r\n"), "2001:db8::1"},
      {Bytes("PROXY UNKNOWN\r\n"), ""},
      {Bytes("PROXY TCP4 2001:db8::1 127.0.0.1 40000 443\r\n"), "!"},
      {Bytes("PROXY TCP4 192.0.2.1 127.0.0.1 40000\r\n"), "!"},
      {Bytes("PROXY TCP4 192.0.2.1 127.0.0.1 40000 443\n"), "!"},
      {Bytes("PROXY TCP4 192.0.2.1 127.0.0.1 99999 443\r\n"), "!"},
      {Bytes("PROXY TCP4 192.0.2.1 127.0.0.1 -1 443\r\n"), "!"},
      {Bytes("PROXY TCP4 192.0.2.1 127.0.0.1 abc 443\r\n"), "!"},
      {Bytes("PROXY TCP4 192.0.2.1 127.0.0.1 40000 0443\r\n"), "!"},
      {Bytes("PROXY TCP4 192.0.2.1 127.0.0.1 40000 \r\n"), "!"},
      {Bytes("PROXY TCP4 192.0.2.1 127.0.0.1 0 65535\r\n"), "192.0.2.1"},
      {Bytes(std::string_view("PROXY TCP4 192.0.2.1\0x 127.0.0.1 40000 443\r\n", 43)), "!"},
      {Bytes("PROXY TCP6 fe80::1%eth0 ::1 40000 443\r\n"), "!"},
      {Bytes("PROXY TCP6 2001:db8::1 127.0.0.1 40000 443\r\n"), "!"},
      {BinaryHeader({192, 0, 2, 1}), "192.0.2.1"},
      {BinaryHeader({192, 0, 2, 1}, true), ""},
  };
  for (const Header& h : headers) {
    const ProxyHeaderKind kind = ProxyHeaderKindOf(h.bytes);
    ASSERT_NE(kind, ProxyHeaderKind::kNone);
    if (kind == ProxyHeaderKind::kBinary)
      ASSERT_EQ(BinaryProxyHeaderLength(h.bytes), h.bytes.size());
    base::Result<std::string> got = ParseProxyHeader(kind, h.bytes);
    EXPECT_EQ(got ? *got : "!", h.client) << h.bytes.size();
  }
  EXPECT_EQ(ProxyHeaderKindOf(Bytes("GET / HTTP/1.1\r\nHost")), ProxyHeaderKind::kNone);
  EXPECT_FALSE(ForwardedFor({{"X-Forwarded-For", std::string("192.0.2.1\0", 10)}}).has_value());

  struct Source {
    const char* address;
    const char* source;
  } sources[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::9", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const Source& s : sources) EXPECT_EQ(SourceOf(s.address), s.source) << s.address;

  auto proxies = TrustedProxies::Parse({"127.0.0.9", "10.1.0.0/16", "2001:db8::/32"});
  ASSERT_TRUE(proxies.has_value()) << proxies.error().message();
  for (const char* trusted : {"127.0.0.9", "::ffff:127.0.0.9", "10.1.255.3", "2001:db8::7"}) {
    EXPECT_TRUE(proxies->Trusts(trusted)) << trusted;
  }
  for (const char* other : {"127.0.0.8", "10.2.0.1", "2001:db9::1", "junk"}) {
    EXPECT_FALSE(proxies->Trusts(other)) << other;
  }
  for (const char* bad : {"10.0.0.0/33", "proxy.example", "10.0.0.1/", "::/129"}) {
    EXPECT_FALSE(TrustedProxies::Parse({bad}).has_value()) << bad;
  }
}

TEST(ForwardedClientTest, TheFlagNamesProxiesAndABadOneIsRefusedAtOnce) {
  const char* good[] = {"zuvi-relay", "--data",          "d",        "--trusted-proxy",
                        "10.0.0.0/8", "--trusted-proxy", "127.0.0.9"};
  auto options = ParseArgs(7, good);
  ASSERT_TRUE(options.has_value()) << options.error().message();
  EXPECT_EQ(options->trusted_proxies, (std::vector<std::string>{"10.0.0.0/8", "127.0.0.9"}));
  const char* bad[] = {"zuvi-relay", "--data", "d", "--trusted-proxy", "proxy.example"};
  auto refused = ParseArgs(5, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("--trusted-proxy"), std::string::npos)
      << refused.error().message();
}

// A reverse proxy on 127.0.0.1 in front of the relay, dialling it from kProxyAddress: it names
// each client by a hop it appends to X-Forwarded-For (after one the client wrote) in the first
// request of a connection, or by a PROXY header (text or binary) before it, then passes the
// bytes on both ways.
class TestProxy {
 public:
  enum class Mode { kForwardedFor, kProxyText, kProxyBinary };

  TestProxy(uint16_t relay_port, Mode mode)
      : relay_port_(relay_port),
        mode_(mode),
        listener_(platform::TcpListener::Listen("127.0.0.1", 0).value()) {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Context::Background());
    accept_ = std::thread([this] {
      for (;;) {
        auto client = listener_.Accept(ctx_);
        if (!client) return;
        Pass(std::move(*client));
      }
    });
  }
  ~TestProxy() {
    cancel_();
    listener_.Close();
    accept_.join();
    {
      std::lock_guard lock(mu_);
      for (platform::TcpConn& c : conns_) c.Shutdown();
    }
    for (std::thread& t : pipes_) t.join();
  }
  uint16_t port() const { return listener_.port(); }

 private:
  void Pass(platform::TcpConn client) {
    auto relay = platform::DialTcp(ctx_, kProxyAddress, "127.0.0.1", relay_port_, 0);
    if (!relay) return;
    const std::string from = client.remote_address();
    std::string first;
    if (mode_ == Mode::kProxyText) {
      first = "PROXY TCP4 " + from + " 127.0.0.1 " + std::to_string(client.remote_port()) + " " +
              std::to_string(relay_port_) + "\r\n";
    } else if (mode_ == Mode::kProxyBinary) {
      std::array<uint8_t, 4> a{};
      std::sscanf(from.c_str(), "%hhu.%hhu.%hhu.%hhu", &a[0], &a[1], &a[2], &a[3]);
      const std::vector<uint8_t> h = BinaryHeader(a);
      first.assign(h.begin(), h.end());
    } else {
      std::string head = ReadUntil(client, "\r\n\r\n");
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) return;
      head.insert(end + 2, "X-Forwarded-For: 192.0.2.77, " + from + "\r\n");
      first = std::move(head);
    }
    if (!relay->Write(ctx_,
                      std::span(reinterpret_cast<const uint8_t*>(first.data()), first.size()))) {
      return;
    }
    std::lock_guard lock(mu_);
    conns_.push_back(std::move(client));
    platform::TcpConn& a = conns_.back();
    conns_.push_back(std::move(*relay));
    platform::TcpConn& b = conns_.back();
    pipes_.emplace_back([this, &a, &b] { Pipe(a, b); });
    pipes_.emplace_back([this, &a, &b] { Pipe(b, a); });
  }
  void Pipe(platform::TcpConn& from, platform::TcpConn& to) {
    uint8_t buf[16384];
    for (;;) {
      auto n = from.Read(ctx_, buf);
      if (!n || *n == 0 || !to.Write(ctx_, std::span(buf, *n))) break;
    }
    to.Shutdown();
    from.Shutdown();
  }

  const uint16_t relay_port_;
  const Mode mode_;
  platform::TcpListener listener_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::thread accept_;
  std::mutex mu_;
  std::list<platform::TcpConn> conns_;  // GUARDED_BY(mu_)
  std::vector<std::thread> pipes_;      // GUARDED_BY(mu_)
};

class ProxyAddressTest : public ProbeTest {
 protected:
  // The status line of an upgrade sent on a new connection from source to port.
  std::string Upgrade(std::string_view source, uint16_t port, const std::string& request,
                      std::vector<platform::TcpConn>& keep) {
    platform::TcpConn c = DialFrom(source, port);
    WriteAll(c, request);
    const std::string head = ReadUntil(c, "\r\n\r\n");
    keep.push_back(std::move(c));
    return head.substr(0, head.find("\r\n"));
  }
};

// A crowd behind one address (a carrier's NAT, one proxy client), each device with its event
// stream held open: more streams than any fixed cap per address would let in are all opened, on
// three keys, and stay open while every key's creates are served; a stream from another client
// of the same proxy is served as well. An untrusted peer's PROXY header is not taken.
TEST_P(ProxyAddressTest, ACrowdBehindOneAddressKeepsItsStreamsAndIsServed) {
  constexpr size_t kDevices = 70;
  const std::vector<std::string> keys = {"k1", "k2", "k3", "k4"};
  int64_t next = 0;  // the transfers' numbers, new in each run on the same store
  for (const TestProxy::Mode mode : {TestProxy::Mode::kForwardedFor, TestProxy::Mode::kProxyText,
                                     TestProxy::Mode::kProxyBinary}) {
    SCOPED_TRACE(static_cast<int>(mode));
    StartRelay([](Options& o) { o.trusted_proxies = {std::string(kProxyAddress)}; });
    for (const std::string& key : keys) {
      ASSERT_TRUE(store().AddKey(ctx_, relaycrypto::TokenHash(key), 0));
    }
    std::vector<std::unique_ptr<relayclient::Client>> clients;
    std::vector<std::shared_ptr<const relaycrypto::Signer>> owners;
    std::vector<std::string> mailboxes;
    for (size_t k = 0; k < keys.size(); ++k) {
      clients.push_back(NewClient(keys[k]));
      owners.push_back(ProbeDevice(static_cast<uint16_t>(10 + k)));
      mailboxes.push_back(OpenMailbox(*clients[k], *owners[k]));
    }
    const auto request = [&](size_t k) {
      return UpgradeRequest(*clients[k], *owners[k], mailboxes[k], keys[k]);
    };
    std::vector<platform::TcpConn> streams;
    {
      TestProxy proxy(service_->control_port(), mode);
      for (size_t i = 0; i < kDevices; ++i) {
        ASSERT_EQ(Upgrade("127.0.0.10", proxy.port(), request(i % 3), streams),
                  "HTTP/1.1 101 Switching Protocols")
            << i;
      }
      EXPECT_EQ(Upgrade("127.0.0.11", proxy.port(), request(3), streams),
                "HTTP/1.1 101 Switching Protocols");
      for (size_t k = 0; k < keys.size(); ++k) {
        for (int i = 0; i < 3; ++i) {
          base::Status st = CreateSmall(*clients[k], *owners[k], mailboxes[k], next++);
          EXPECT_TRUE(st) << keys[k] << ": " << st.error().message();
        }
      }
      // Every stream still served.
      EXPECT_GE(service_->control_server().ActiveConnections(), streams.size());
      if (mode == TestProxy::Mode::kForwardedFor) {
        platform::TcpConn spoof = DialFrom("127.0.0.12", service_->control_port());
        WriteAll(spoof, "PROXY TCP4 127.0.0.10 127.0.0.1 1 2\r\n" + request(3));
        EXPECT_TRUE(ReadToEnd(spoof).starts_with("HTTP/1.1 400 "));
      }
      for (platform::TcpConn& c : streams) c.Shutdown();
    }
    StopRelay();
  }
}

// A listener behind a proxy on kProxyAddress, with room for three connections.
class ProxiedListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerHandlers handlers;
    handlers.http = AnswerBodyLength;
    handlers.trusted_proxies = {std::string(kProxyAddress)};
    handlers.max_connections = 3;
    handlers.header_read_limit_ms = 200;
    handlers.request_read_limit_ms = 600000;  // never reached here
    server_ = HttpServer::Start("127.0.0.1", 0, handlers).value();
  }
  void TearDown() override { server_->Stop(); }

  // A connection of the proxy's for client, answered once (and then kept, waiting for another);
  // once the listener holds waiting connections.
  platform::TcpConn Served(std::string_view client, size_t waiting) {
    platform::TcpConn c = DialFrom(kProxyAddress, server_->port());
    WriteAll(c, "PROXY TCP6 " + std::string(client) +
                    " ::1 40000 443\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_NE(ReadUntil(c, "\r\n\r\n0").find(" 200 "), std::string::npos) << client;
    EXPECT_TRUE(Eventually([&] { return server_->WaitingConnections() == waiting; }));
    return c;
  }

  std::unique_ptr<HttpServer> server_;
};

// A PROXY header that stalls has the header limit from its first byte, as a request's headers
// do, not the minutes a connection may wait for its request.
TEST_F(ProxiedListenerTest, AStalledProxyHeaderHasTheHeaderLimit) {
  platform::TcpConn stalled = DialFrom(kProxyAddress, server_->port());
  WriteAll(stalled, "PROXY TCP4 192.0.2.1 ");
  EXPECT_TRUE(EndsWithin(stalled, 30000));
}

// IPv6 clients count per /64 (a network's hosts each hold many addresses of one): with every
// place taken, a newcomer of a third network closes one of the network holding two, though it
// waited less long than the one of the network holding one.
TEST_F(ProxiedListenerTest, IPv6ClientsOfOneNetworkShareTheCapsOfOneSource) {
  // Each waiting for its next request before the next comes, in that order.
  platform::TcpConn lone = Served("2001:db8:0:1::1", 1);
  platform::TcpConn first = Served("2001:db8:0:2::1", 2);
  platform::TcpConn second = Served("2001:db8:0:2::2", 3);
  platform::TcpConn other = Served("2001:db8:0:3::1", 3);
  EXPECT_TRUE(EndsWithin(first, 30000));
  EXPECT_FALSE(AnswerWaiting(lone));
  EXPECT_FALSE(AnswerWaiting(second));
}

INSTANTIATE_TEST_SUITE_P(Stores, ProxyAddressTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace zuvi::relay::testing
