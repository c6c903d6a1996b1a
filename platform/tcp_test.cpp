#include "platform/tcp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"

namespace zuvi::platform {
namespace {

TEST(TcpTest, ListenDialAcceptAndWake) {
  auto l = TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  ASSERT_NE(l->port(), 0);
  auto ctx = base::Context::Background();
  auto c = DialTcp(ctx, "127.0.0.1", "127.0.0.1", l->port(), 0);
  ASSERT_TRUE(c) << c.error().message();
  auto s = l->Accept(ctx);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->remote_address(), "127.0.0.1");
  // Shutdown from another thread wakes a waiting reader.
  std::thread t([&] { s->Shutdown(); });
  auto st = s->Wait(ctx, Ready::kRead, 0);
  t.join();
  EXPECT_FALSE(st);
  // A context that ends wakes a pending accept.
  auto [cctx, cancel] = base::WithCancel(ctx);
  std::thread t2([c2 = cancel] { c2(); });
  auto none = l->Accept(cctx);
  t2.join();
  EXPECT_FALSE(none);
}

struct ConnectedPair {
  TcpListener listener;
  TcpConn client;
  TcpConn server;
};

ConnectedPair Connect() {
  auto ctx = base::Context::Background();
  auto l = TcpListener::Listen("127.0.0.1", 0);
  EXPECT_TRUE(l);
  auto c = DialTcp(ctx, "", "127.0.0.1", l->port(), 0);
  EXPECT_TRUE(c);
  auto s = l->Accept(ctx);
  EXPECT_TRUE(s);
  return {std::move(*l), std::move(*c), std::move(*s)};
}

TEST(TcpTest, ReadAndWriteCarryBytesUntilThePeerCloses) {
  auto ctx = base::Context::Background();
  ConnectedPair p = Connect();
  // More than a socket buffer holds, so that Write has to wait for the reader.
  const std::string big(4 << 20, 'x');
  std::thread writer([&] {
    EXPECT_TRUE(p.client.Write(ctx, base::AsBytes(big)));
    p.client = TcpConn();  // closes the client's end
  });
  std::string got;
  uint8_t buf[65536];
  while (true) {
    auto n = p.server.Read(ctx, buf);
    if (!n) {
      EXPECT_TRUE(n.error().Is(base::kErrEOF)) << n.error().message();
      break;
    }
    got.append(reinterpret_cast<const char*>(buf), *n);
  }
  writer.join();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_EQ(got, big);
}

// What a writer's peer has taken: while it reads nothing, some of what was written waits
// unacknowledged (the writer still blocked on the rest); once it read everything, all of it is
// acknowledged and nothing waits.
TEST(TcpTest, SendProgressIsWhatThePeerTook) {
  auto ctx = base::Context::Background();
  ConnectedPair p = Connect();
  const auto progress = [&] { return TcpSendProgressOf(p.client.fd()).value(); };
  const uint64_t before = progress().acked;
  EXPECT_FALSE(progress().pending);
  const std::string big(4 << 20, 'x');
  std::thread writer([&] { EXPECT_TRUE(p.client.Write(ctx, base::AsBytes(big))); });
  while (!progress().pending) std::this_thread::yield();
  EXPECT_LT(progress().acked - before, big.size());
  size_t got = 0;
  uint8_t buf[65536];
  while (got < big.size()) {
    auto n = p.server.Read(ctx, buf);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    got += *n;
  }
  writer.join();
  while (progress().pending || progress().acked - before < big.size()) std::this_thread::yield();
  EXPECT_EQ(progress().acked - before, big.size());
  EXPECT_FALSE(TcpSendProgressOf(-1).has_value());
}

TEST(TcpTest, ReadEndsAtTheDeadlineTheContextOrShutdown) {
  ConnectedPair p = Connect();
  uint8_t buf[16];
  base::ManualClock clock(1'000);
  auto timed = base::Context::Background(clock);
  auto late = p.server.Read(timed, buf, 1'000);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(kErrTcpTimeout)) << late.error().message();

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto canceled = p.server.Read(ctx, buf);
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().Is(base::kCanceled)) << canceled.error().message();

  std::thread t([&] { p.server.Shutdown(); });
  auto shut = p.server.Read(base::Context::Background(), buf);
  t.join();
  ASSERT_FALSE(shut);
  EXPECT_TRUE(shut.error().Is(kErrTcpClosed)) << shut.error().message();
  EXPECT_FALSE(p.server.Write(base::Context::Background(), base::AsBytes("x")));
}

TEST(TcpTest, InspectTcpSocketDescribesConnectedSocketsOnly) {
  ConnectedPair p = Connect();
  auto facts = InspectTcpSocket(p.client.fd());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->remote_address, "127.0.0.1");
  EXPECT_EQ(facts->remote_port, p.listener.port());
  EXPECT_FALSE(facts->keep_alive);
  EXPECT_GT(facts->keep_idle_seconds, 0);  // the system's default
  EXPECT_TRUE(facts->no_delay);            // both ends are set so
  auto server_end = InspectTcpSocket(p.server.fd());
  ASSERT_TRUE(server_end);
  EXPECT_EQ(server_end->local_port, p.listener.port());
  EXPECT_EQ(server_end->remote_port, facts->local_port);
  EXPECT_TRUE(server_end->no_delay);

  const int fresh = OpenSocketNoInherit(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fresh, 0);
  EXPECT_FALSE(InspectTcpSocket(fresh)) << "not connected";
  base::File owner(fresh, "socket");
  // A socket connected as the system makes it waits for acknowledgements.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(p.listener.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fresh, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  auto plain = InspectTcpSocket(fresh);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->no_delay);
  auto file = base::File::Open("/dev/null", base::OpenMode::kRead);
  ASSERT_TRUE(file);
  EXPECT_FALSE(InspectTcpSocket(file->fd())) << "no socket";
  EXPECT_FALSE(InspectTcpSocket(-1));
}

TEST(TcpTest, AddressTexts) {
  EXPECT_EQ(SplitHostPort("192.168.1.2:80"),
            std::make_pair(std::string("192.168.1.2"), uint16_t{80}));
  EXPECT_EQ(SplitHostPort("[fd12::3]:9"), std::make_pair(std::string("fd12::3"), uint16_t{9}));
  for (const char* bad :
       {"fd12::3:9", "[192.168.1.2]:1", "1.2.3.4", "1.2.3.4:70000", "x:1", "[::1]"}) {
    EXPECT_FALSE(SplitHostPort(bad)) << bad;
  }
  EXPECT_EQ(JoinHostPort("fd12::3", 9), "[fd12::3]:9");
  EXPECT_TRUE(PrefixContains("192.168.1.7/24", "192.168.1.200"));
  EXPECT_FALSE(PrefixContains("192.168.1.7/24", "192.168.2.1"));
  EXPECT_TRUE(PrefixContains("fd7a:115c:a1e0::/48", "fd7a:115c:a1e0:1::5"));
  EXPECT_FALSE(PrefixContains("fd12::/64", "10.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
}

}  // namespace
}  // namespace zuvi::platform
