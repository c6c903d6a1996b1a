// A paired device quits and a new profile on the same machine takes its port. The other device
// redials the address it remembers and meets the new one there: it refuses that device as an
// identity mismatch (its log says so), and neither of the two lists the other as asking to pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/service/cmd/vazez/peer_port_test_util.h"
#include "app/service/cmd/vazez/two_profiles_test_util.h"
#include "base/context.h"
#include "base/fs.h"
#include "internal/localapi/localapi.h"
#include "platform/tcp.h"

namespace zuvi {
namespace {

using twoservices::Connected;
using twoservices::DeviceListensAt;
using twoservices::ListeningPort;
using twoservices::ListenOnlyElsewhere;
using twoservices::Side;
using twoservices::TwoProfiles;
using vazeztest::Eventually;

// The redials of an address where nothing listens back off (1, 2, 4, 8, 16 s, ...): the first one
// after the new profile listens may come this late on a loaded machine.
constexpr int64_t kRedialMs = 90'000;

// Whether side lists a pending request of the device device_id.
bool Asks(Side& side, const std::string& device_id) {
  auto pending = side.client().Pending(base::Context::Background());
  if (!pending.ok()) return false;
  for (const api::PendingPeer& p : *pending) {
    if (p.id == device_id) return true;
  }
  return false;
}

TEST(TwoServicesStaleAddress, ANewProfileAtAPairedDevicesPortAsksNobodyToPair) {
  ListenOnlyElsewhere elsewhere;
  TwoProfiles two;
  Side& a = two.a();
  Side& b = two.b();
  b.AddEnv("ZUVI_DESKTOP_DAEMON_LOG=1");  // beta logs into its profile's desktop-daemon.log
  ASSERT_TRUE(two.Start());
  two.Pair();
  if (HasFatalFailure()) return;
  const std::string& a_id = two.a_id();
  const std::string& b_id = two.b_id();
  ASSERT_TRUE(Eventually([&] { return Connected(b, a_id); }));
  const uint16_t port = ListeningPort(a, a_id);
  ASSERT_NE(port, 0);
  a.Stop();
  ASSERT_TRUE(Eventually([&] { return !Connected(b, a_id); }));
  // alpha's peer plugin may end after its service, still listening meanwhile: gamma can keep the
  // port only once it is free (it takes another one otherwise).
  ASSERT_TRUE(Eventually([&] {
    return platform::TcpListener::Listen("127.0.0.1", port).has_value();
  })) << "alpha's port "
      << port << " stays taken";

  // gamma, a new profile, keeps alpha's port as its own: with the well-known port taken, it
  // listens there.
  Side c("gamma", two.rendezvous_url());
  const std::string plugin_dir = c.home() + "/plugin-data/builtin.p2p";
  ASSERT_TRUE(base::MkdirAll(plugin_dir));
  ASSERT_TRUE(base::AtomicReplace(plugin_dir + "/listen-port", std::to_string(port)));
  ASSERT_TRUE(c.Start());
  const std::string c_id = c.DeviceID();
  ASSERT_FALSE(c_id.empty());
  // Its peer plugin starts after the service answers, and each probe's handshake waits for it: on
  // a loaded machine that takes as long as a redial may.
  ASSERT_TRUE(Eventually([&] { return DeviceListensAt(port, c_id); }, kRedialMs))
      << "gamma does not listen on alpha's port " << port;

  const std::string b_log = b.home() + "/desktop-daemon.log";
  auto refused = [&] {
    const std::string log = base::ReadFile(b_log, 1 << 22).value_or("");
    return log.find("peer.reconnect_refused backend=builtin.p2p reached=" + c_id +
                    " expected=" + a_id + " reason=identity_mismatch") != std::string::npos;
  };
  EXPECT_TRUE(Eventually([&] { return refused() || Asks(b, c_id) || Asks(c, b_id); }, kRedialMs));
  EXPECT_TRUE(refused()) << "beta's log names no refused reconnect:\n"
                         << base::ReadFile(b_log, 1 << 22).value_or("");
  EXPECT_FALSE(Asks(b, c_id)) << "beta lists gamma as asking to pair";
  EXPECT_FALSE(Asks(c, b_id)) << "gamma lists beta as asking to pair";
  // alpha stays paired on beta.
  EXPECT_TRUE(twoservices::PeerOf(b, a_id).has_value());
}

}  // namespace
}  // namespace zuvi
