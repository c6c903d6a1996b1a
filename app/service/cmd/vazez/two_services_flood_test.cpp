// Two paired services on one machine find each other again after each one's restart while
// strangers keep the handshakes of both busy: on each device's port, eight TLS clients from
// loopback addresses finish a handshake with a self-signed certificate of their own (and in one
// case a stranger's hello) and hang up, again and again, all along.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/p2p/framing.h"
#include "app/p2p/tls_channel.h"
#include "app/service/cmd/vazez/peer_port_test_util.h"
#include "app/service/cmd/vazez/two_profiles_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "platform/tcp.h"

namespace zuvi {
namespace {

using twoservices::Connected;
using twoservices::HistoryEvents;
using twoservices::ListeningPort;
using twoservices::ListenOnlyElsewhere;
using twoservices::PairAndConnect;
using twoservices::Side;
using twoservices::StrangerHelloFrame;
using vazeztest::Eventually;

// How long a restarted service may take, once it answers, to be connected with its peer again:
// its first dial goes out as soon as its plugin runs, and a failed one is tried again after 1 s
// and 2 s.
constexpr int64_t kReconnectMs = 10'000;
constexpr int kClientsPerPort = 8;

// TLS clients that each dial 127.0.0.1:port from their own source address, finish a handshake
// (and with hello, send a stranger's hello and wait for the plugin's, so that each takes a
// handshake of the engine's), hang up and start again at once, until the flood is destroyed. The
// plugin's admission turns some away as soon as they connect: such a client tries again once
// another one finished a handshake (at once when no other is on its way), and while nothing listens
// on the port the clients wait until something does.
class HandshakeFlood {
 public:
  HandshakeFlood(uint16_t port, std::vector<std::string> sources, bool hello)
      : port_(port), hello_(hello) {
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
  uint64_t finished() {
    std::lock_guard<std::mutex> lock(mu_);
    return finished_;
  }

 private:
  static int64_t Now() { return base::RealClock().Now(); }
  base::Result<platform::TcpConn> Dial(const std::string& from) {
    return platform::DialTcp(ctx_, from, "127.0.0.1", port_, Now() + 5000);
  }
  void Run(const std::string& from) {
    while (!ctx_.Done()) {
      base::Result<platform::TcpConn> tcp = Dial(from);
      if (!tcp) {
        // Nothing listens there (any more): wait until something does.
        (void)Eventually([&] { return ctx_.Done() || Dial(from).has_value(); });
        continue;
      }
      uint64_t seen = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen = finished_;
        ++on_the_way_;
      }
      base::Result<std::unique_ptr<p2p::TlsChannel>> ch =
          p2p::TlsChannel::Open(ctx_, std::move(*tcp), tls_, false, Now() + 5000, 5000);
      if (ch && hello_ && (*ch)->Write(base::AsBytes(StrangerHelloFrame()))) {
        (void)p2p::ReadFrame(**ch);
      }
      const bool done = ch.has_value();
      std::unique_lock<std::mutex> lock(mu_);
      --on_the_way_;
      if (done) ++finished_;
      cv_.notify_all();
      if (!done) {
        (void)ctx_.Wait(lock, cv_, [&] { return finished_ > seen || on_the_way_ == 0; });
      }
    }
  }

  const uint16_t port_;
  const bool hello_;
  std::shared_ptr<p2p::TlsContext> tls_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t finished_ = 0;  // guarded by mu_
  int on_the_way_ = 0;     // clients between their connection and its handshake; guarded by mu_
  std::vector<std::thread> clients_;
};

TEST(TwoServicesFlood, PairedServicesReconnectWhileStrangersKeepFinishingHandshakes) {
  const struct {
    const char* name;
    std::vector<std::string> sources;  // the clients' addresses
    bool hello = false;                // the clients send a stranger's hello too
  } cases[] = {
      {"eight clients from one address", std::vector<std::string>(kClientsPerPort, "127.0.0.1")},
      {"eight clients from eight addresses",
       {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15",
        "127.0.0.16", "127.0.0.17"}},
      {"eight clients from eight addresses with hellos",
       {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23", "127.0.0.24", "127.0.0.25",
        "127.0.0.26", "127.0.0.27"},
       true},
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
      const std::string& id;
      std::unique_ptr<HandshakeFlood> flood;
    } devices[] = {{a, a_id, nullptr}, {b, b_id, nullptr}};
    for (Device& d : devices) {
      d.flood = std::make_unique<HandshakeFlood>(ListeningPort(d.side, d.id), c.sources, c.hello);
    }
    // The strangers are finishing handshakes on both ports before either device goes away.
    ASSERT_TRUE(Eventually([&] {
      return devices[0].flood->finished() >= 4 * kClientsPerPort &&
             devices[1].flood->finished() >= 4 * kClientsPerPort;
    })) << "the clients finished "
        << devices[0].flood->finished() << " and " << devices[1].flood->finished() << " handshakes";

    // Each device in turn restarts and the two connect again, the strangers keeping the port of
    // the one that stayed busy all along and the restarted one's from when it listens again.
    for (int restarted : {1, 0}) {
      Device& gone = devices[restarted];
      Device& stays = devices[1 - restarted];
      gone.flood.reset();
      const uint64_t before = stays.flood->finished();
      gone.side.Stop();
      ASSERT_TRUE(Eventually([&] { return !both_connected(); }));
      ASSERT_TRUE(gone.side.Start());
      gone.flood =
          std::make_unique<HandshakeFlood>(ListeningPort(gone.side, gone.id), c.sources, c.hello);
      EXPECT_TRUE(Eventually(both_connected, kReconnectMs))
          << "not connected again " << kReconnectMs << " ms after the restart of "
          << (restarted == 0 ? "alpha" : "beta");
      // The strangers were not held off for good meanwhile.
      EXPECT_TRUE(Eventually([&] { return stays.flood->finished() > before; }))
          << "the strangers stopped finishing handshakes";
    }
  }
}

}  // namespace
}  // namespace zuvi
