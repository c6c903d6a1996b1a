// Two paired services on one machine find each other again after each one's restart while
// strangers keep the handshakes of both busy: on each device's port, eight TLS clients from
// loopback addresses finish a handshake with a self-signed certificate of their own and hang up,
// again and again, before the restart and until the two are connected again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/p2p/tls_channel.h"
#include "app/service/cmd/vazez/two_profiles_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "platform/tcp.h"

namespace zuvi {
namespace {

using twoservices::Connected;
using twoservices::HistoryEvents;
using twoservices::PairAndConnect;
using twoservices::Side;
using vazeztest::Eventually;

// How long a restarted service may take, once it answers, to be connected with its peer again:
// its first dial goes out as soon as its plugin runs, and a failed one is tried again after 1 s
// and 2 s.
constexpr int64_t kReconnectMs = 10'000;
constexpr int kClientsPerPort = 8;

// The port side's peer plugin listens on: the one it keeps in its profile, which it takes when
// 47400 is not free (ListenOnlyElsewhere sees to that).
uint16_t ListeningPort(Side& side) {
  uint16_t port = 0;
  EXPECT_TRUE(Eventually([&] {
    base::Result<std::string> text =
        base::ReadFile(side.home() + "/plugin-data/builtin.p2p/listen-port", 16);
    if (!text) return false;
    const int value = std::atoi(text->c_str());
    port = value > 0 && value < 65536 ? static_cast<uint16_t>(value) : 0;
    return port != 0;
  })) << "no port kept in "
      << side.home();
  return port;
}

// Holds 127.0.0.1:47400, the port a peer plugin tries first, so that each service listens on
// the port it keeps in its profile, the same across restarts. When another program holds it
// already, that one keeps it from the services just as well.
class ListenOnlyElsewhere {
 public:
  ListenOnlyElsewhere() {
    base::Result<platform::TcpListener> l = platform::TcpListener::Listen("127.0.0.1", 47400);
    if (l) held_ = std::move(*l);
  }

 private:
  platform::TcpListener held_;
};

// TLS clients that each dial 127.0.0.1:port from their own source address, finish a handshake,
// hang up and start again at once, until the flood is destroyed.
class HandshakeFlood {
 public:
  HandshakeFlood(uint16_t port, std::vector<std::string> sources) : port_(port) {
    base::Result<std::shared_ptr<p2p::TlsContext>> tls = p2p::TlsContext::New(Now());
    EXPECT_TRUE(tls) << tls.error().message();
    if (!tls) return;
    tls_ = *tls;
    std::tie(ctx_, cancel_) = base::WithCancel(base::Context::Background());
    for (std::string& from : sources) {
      clients_.emplace_back([this, from = std::move(from)] { Run(from); });
    }
  }
  ~HandshakeFlood() {
    cancel_();
    for (std::thread& t : clients_) t.join();
  }
  HandshakeFlood(const HandshakeFlood&) = delete;
  HandshakeFlood& operator=(const HandshakeFlood&) = delete;

  // The handshakes the clients finished so far.
  uint64_t finished() const { return finished_.load(); }

 private:
  static int64_t Now() { return base::RealClock().Now(); }
  void Run(const std::string& from) {
    while (!ctx_.Done()) {
      const int64_t deadline = Now() + 5000;
      base::Result<platform::TcpConn> tcp =
          platform::DialTcp(ctx_, from, "127.0.0.1", port_, deadline);
      if (!tcp) continue;
      base::Result<std::unique_ptr<p2p::TlsChannel>> ch =
          p2p::TlsChannel::Open(ctx_, std::move(*tcp), tls_, false, deadline, 5000);
      if (ch) finished_.fetch_add(1);
    }
  }

  const uint16_t port_;
  std::shared_ptr<p2p::TlsContext> tls_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::atomic<uint64_t> finished_{0};
  std::vector<std::thread> clients_;
};

TEST(TwoServicesFlood, PairedServicesReconnectWhileStrangersKeepFinishingHandshakes) {
  const struct {
    const char* name;
    std::vector<std::string> sources;  // the clients' addresses
  } cases[] = {
      {"eight clients from one address", std::vector<std::string>(kClientsPerPort, "127.0.0.1")},
      {"eight clients from eight addresses",
       {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15",
        "127.0.0.16", "127.0.0.17"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::testing::FakeRendezvous rv(base::RealClock());
    ListenOnlyElsewhere elsewhere;
    Side a("alpha", rv.url());
    Side b("beta", rv.url());
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const std::string a_id = a.DeviceID(), b_id = b.DeviceID();
    ASSERT_FALSE(a_id.empty());
    ASSERT_NE(a_id, b_id);
    {
      HistoryEvents b_events(b.client());
      PairAndConnect(a, b, a_id, b_events);
      if (HasFatalFailure()) return;
    }
    auto both_connected = [&] { return Connected(a, b_id) && Connected(b, a_id); };
    ASSERT_TRUE(Eventually(both_connected));

    struct Device {
      Side& side;
      std::unique_ptr<HandshakeFlood> flood;
    } devices[] = {{a, nullptr}, {b, nullptr}};
    for (Device& d : devices) {
      d.flood = std::make_unique<HandshakeFlood>(ListeningPort(d.side), c.sources);
    }
    // The strangers are finishing handshakes on both ports before either device goes away.
    ASSERT_TRUE(Eventually([&] {
      return devices[0].flood->finished() >= 4 * kClientsPerPort &&
             devices[1].flood->finished() >= 4 * kClientsPerPort;
    })) << "the clients finished "
        << devices[0].flood->finished() << " and " << devices[1].flood->finished() << " handshakes";

    // Each device in turn restarts and dials the other, whose port the strangers keep busy all
    // along; its own clients wait while nothing listens on its port and are back once it answers.
    for (int restarted : {1, 0}) {
      Device& gone = devices[restarted];
      Device& stays = devices[1 - restarted];
      gone.flood.reset();
      const uint64_t before = stays.flood->finished();
      gone.side.Stop();
      ASSERT_TRUE(Eventually([&] { return !both_connected(); }));
      ASSERT_TRUE(gone.side.Start());
      gone.flood = std::make_unique<HandshakeFlood>(ListeningPort(gone.side), c.sources);
      EXPECT_TRUE(Eventually(both_connected, kReconnectMs))
          << "not connected again " << kReconnectMs << " ms after the restart of "
          << (restarted == 0 ? "alpha" : "beta");
      EXPECT_GT(stays.flood->finished(), before) << "the strangers stopped meanwhile";
    }
  }
}

}  // namespace
}  // namespace zuvi
