// The socket under the relay's TLS streams, seen from the peer of a loopback connection: what is
// written reaches the peer only when flushed, when gathered writes would pass kGatherBytes, or
// before a read.
#include "internal/relayserver/gathered_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zuvi::relay {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class GatheredSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    peer_.connect(acceptor.local_endpoint());
    acceptor.accept(server_);
  }

  // Writes n bytes of c through the gathered socket, as a TLS stream writes a record.
  void Write(GatheredSocket& g, size_t n, char c) {
    const std::string bytes(n, c);
    boost::beast::error_code ec;
    ASSERT_EQ(g.write_some(asio::buffer(bytes), ec), n);
    ASSERT_FALSE(ec) << ec.message();
  }
  // Reads exactly n bytes at the peer.
  std::string PeerRead(size_t n) {
    std::string got(n, '\0');
    asio::read(peer_, asio::buffer(got));
    return got;
  }
  // The bytes the peer could read now. A send on loopback has reached the peer when it returns.
  size_t PeerHas() { return peer_.available(); }

  asio::io_context io_;
  tcp::socket server_{io_};
  tcp::socket peer_{io_};
  std::atomic<int64_t> moved_ns_{0};
  WatchedSocket watched_{server_, moved_ns_};
};

TEST_F(GatheredSocketTest, RecordsReachThePeerWhenFlushed) {
  GatheredSocket g(watched_);
  for (char c : {'a', 'b', 'c'}) Write(g, 16 * 1024, c);
  EXPECT_EQ(PeerHas(), 0u);
  boost::beast::error_code ec;
  ASSERT_TRUE(g.Flush(ec)) << ec.message();
  EXPECT_EQ(PeerRead(48 * 1024), std::string(16 * 1024, 'a') + std::string(16 * 1024, 'b') +
                                     std::string(16 * 1024, 'c'));
  // Nothing held back: a second flush sends nothing.
  ASSERT_TRUE(g.Flush(ec));
  EXPECT_EQ(PeerHas(), 0u);
}

TEST_F(GatheredSocketTest, WritesPastTheGatheredSizeSendWhatCameBefore) {
  GatheredSocket g(watched_);
  Write(g, kGatherBytes - 100, 'x');
  EXPECT_EQ(PeerHas(), 0u);
  Write(g, 200, 'y');
  EXPECT_EQ(PeerRead(kGatherBytes - 100), std::string(kGatherBytes - 100, 'x'));
  EXPECT_EQ(PeerHas(), 0u);
  // A write as large as the gathered size goes straight through, after what was held.
  Write(g, kGatherBytes, 'z');
  EXPECT_EQ(PeerRead(200 + kGatherBytes), std::string(200, 'y') + std::string(kGatherBytes, 'z'));
}

// A read first sends what is held: the peer may be waiting for it before it says anything.
TEST_F(GatheredSocketTest, AReadSendsWhatIsHeldFirst) {
  GatheredSocket g(watched_);
  Write(g, 1000, 'q');
  std::string answer(1, '\0');
  boost::beast::error_code read_ec;
  size_t got = 0;
  std::thread reader([&] { got = g.read_some(asio::buffer(answer), read_ec); });
  EXPECT_EQ(PeerRead(1000), std::string(1000, 'q'));
  asio::write(peer_, asio::buffer(std::string("!")));
  reader.join();
  EXPECT_FALSE(read_ec) << read_ec.message();
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(answer, "!");
}

}  // namespace
}  // namespace zuvi::relay
