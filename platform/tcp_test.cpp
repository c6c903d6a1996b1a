#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <thread>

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
