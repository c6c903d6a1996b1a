// Test helpers of the two-profile tests about the port a peer plugin listens on: which device
// answers on a port, the port a service's plugin took, and a hold of the well-known port that
// sends every service of the test to a port of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/p2p/framing.h"
#include "app/p2p/tls_channel.h"
#include "app/p2p/transport.h"
#include "app/p2p/wire.h"
#include "app/service/cmd/vazez/two_services_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "internal/identity/identity.h"
#include "platform/tcp.h"

namespace zuvi::twoservices {

using vazeztest::Eventually;

// The hello frame of a dialler whose key is no device's.
inline std::string StrangerHelloFrame() {
  std::vector<uint8_t> key(66, 0x5a);
  key[0] = 1;  // one version: 1
  key[1] = 1;
  p2p::HelloMsg mine;
  mine.name = "stranger";
  mine.address = "127.0.0.1:1";
  mine.hello = base::EncodeBase64(key, base::kBase64RawUrl);
  return p2p::EncodeFrame(p2p::FrameType::kHello, base::json::Marshal(mine).value()).value();
}

// Whether the peer plugin listening on 127.0.0.1:port is the device's: the hello it answers a
// stranger's with carries that device's key.
inline bool DeviceListensAt(uint16_t port, const std::string& device_id) {
  base::Context ctx = base::Context::Background();
  const int64_t deadline = base::RealClock().Now() + 5000;
  base::Result<platform::TcpConn> tcp = platform::DialTcp(ctx, "", "127.0.0.1", port, deadline);
  if (!tcp) return false;
  base::Result<std::shared_ptr<p2p::TlsContext>> tls = p2p::TlsContext::New(deadline);
  if (!tls) return false;
  base::Result<std::unique_ptr<p2p::TlsChannel>> ch =
      p2p::TlsChannel::Open(ctx, std::move(*tcp), *tls, false, deadline, 5000);
  if (!ch) return false;
  // A dialler speaks first.
  if (!(*ch)->Write(base::AsBytes(StrangerHelloFrame()))) return false;
  base::Result<p2p::Frame> f = p2p::ReadFrame(**ch);
  if (!f || f->type != p2p::FrameType::kHello) return false;
  base::Result<p2p::HelloMsg> msg = base::json::Unmarshal<p2p::HelloMsg>(f->payload);
  if (!msg) return false;
  // The identity hello: a count, that many versions, the 32-byte key, a 32-byte nonce.
  base::Result<std::vector<uint8_t>> hello = base::DecodeBase64(msg->hello, base::kBase64RawUrl);
  if (!hello || hello->empty() || hello->size() != size_t{(*hello)[0]} + 65) return false;
  return identity::DeviceID(std::span(*hello).subspan(1 + (*hello)[0], 32)) == device_id;
}

// The port the device's peer plugin listens on: the one it keeps in its profile, which it takes
// while 47400 is not free (ListenOnlyElsewhere sees to that), or 47400 when another program that
// held it let it go meanwhile. Under CTest the suite's guard holds 47400 (scripts/peer-port-guard),
// so the probe of 47400 never meets another test's service.
inline uint16_t ListeningPort(Side& side, const std::string& device_id) {
  uint16_t port = 0;
  EXPECT_TRUE(Eventually([&] {
    std::vector<uint16_t> candidates = {p2p::kDefaultPort};
    base::Result<std::string> text =
        base::ReadFile(side.home() + "/plugin-data/builtin.p2p/listen-port", 16);
    if (const int kept = text ? std::atoi(text->c_str()) : 0; kept > 0 && kept < 65536) {
      candidates.insert(candidates.begin(), static_cast<uint16_t>(kept));
    }
    for (uint16_t candidate : candidates) {
      if (DeviceListensAt(candidate, device_id)) port = candidate;
      if (port != 0) return true;
    }
    return false;
  })) << "no port of "
      << device_id << " found";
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

}  // namespace zuvi::twoservices
