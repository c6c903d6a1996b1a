// Reads ahead on a loopback connection: what the peer sent is in the reader's receive queue once
// the peer's write returns, so what a read took from the socket shows in what the socket still
// holds.
#include "internal/relayserver/read_ahead.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <string>
#include <thread>

namespace zuvi::relay {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What a TLS stream asks for in one read: one record's room.
constexpr size_t kAsk = 17 * 1024;

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A receive window wide enough that everything a case sends is queued at the reader at once.
    const tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
    tcp::acceptor acceptor(io_, any.protocol());
    acceptor.set_option(asio::socket_base::receive_buffer_size(1 << 20));
    acceptor.bind(any);
    acceptor.listen();
    peer_.connect(acceptor.local_endpoint());
    acceptor.accept(reader_);
  }

  // n bytes counting up from seed, so that a byte handed out of order or twice shows.
  static std::string Bytes(size_t n, size_t seed = 0) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((seed + i) * 7 % 251);
    return out;
  }
  // Sends bytes and waits until all of them are queued at the reader.
  void PeerSends(const std::string& bytes) {
    const size_t before = SocketHolds();
    asio::write(peer_, asio::buffer(bytes));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SocketHolds() < before + bytes.size()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the bytes never arrived";
      std::this_thread::yield();
    }
  }
  // One read of at most ask bytes.
  std::string Read(size_t ask = kAsk) {
    std::string got(ask, '\0');
    boost::beast::error_code ec;
    const size_t n = ahead_.ReadSome(reader_, asio::buffer(got), ec);
    EXPECT_FALSE(ec) << ec.message();
    got.resize(n);
    return got;
  }
  size_t SocketHolds() { return reader_.available(); }

  asio::io_context io_;
  tcp::socket reader_{io_};
  tcp::socket peer_{io_};
  ReadAhead ahead_;
};

// Records that arrived together are taken in one receive call and handed out one ask at a time,
// in order, without the socket.
TEST_F(ReadAheadTest, OneReceiveTakesWhatTheSocketHolds) {
  const std::string sent = Bytes(3 * 16 * 1024 + 100);
  PeerSends(sent);
  std::string got = Read();
  EXPECT_EQ(got.size(), kAsk);
  EXPECT_EQ(SocketHolds(), 0u);
  while (got.size() < sent.size()) {
    const std::string more = Read();
    ASSERT_FALSE(more.empty());
    got += more;
  }
  EXPECT_EQ(got, sent);
}

// No more than kReadAheadBytes beyond the ask is taken; the rest stays in the socket for the
// reads after the held bytes are handed out.
TEST_F(ReadAheadTest, TakesAtMostItsBoundAhead) {
  const std::string sent = Bytes(kAsk + kReadAheadBytes + 5000, 3);
  PeerSends(sent);
  std::string got = Read();
  EXPECT_EQ(SocketHolds(), 5000u);
  EXPECT_EQ(ahead_.Capacity(), kReadAheadBytes);
  while (got.size() < sent.size()) got += Read();
  EXPECT_EQ(got, sent);
}

// A read that finds the socket holding no more than it asks for lets the buffer go before it
// waits, so a connection waiting for its peer holds nothing.
TEST_F(ReadAheadTest, AReaderWaitingForItsPeerHoldsNoBuffer) {
  PeerSends(Bytes(2 * kAsk));
  Read();
  EXPECT_EQ(ahead_.Capacity(), kReadAheadBytes);
  EXPECT_EQ(Read(), Bytes(2 * kAsk).substr(kAsk));
  // Everything is handed out and nothing is queued: the next read waits on the socket.
  std::string late;
  std::thread reader([&] { late = Read(); });
  asio::write(peer_, asio::buffer(std::string("late")));
  reader.join();
  EXPECT_EQ(late, "late");
  EXPECT_EQ(ahead_.Capacity(), 0u);
  // Small reads of a small queue never take a buffer.
  PeerSends("abc");
  EXPECT_EQ(Read(), "abc");
  EXPECT_EQ(ahead_.Capacity(), 0u);
}

// A read that came short emptied the socket: the next one asks the socket nothing and reads only
// its ask; once a read is filled, reading ahead starts again.
TEST_F(ReadAheadTest, AfterAShortReadOnlyAFilledOneReadsAhead) {
  PeerSends("x");
  EXPECT_EQ(Read(), "x");
  const std::string sent = Bytes(3 * kAsk, 5);
  PeerSends(sent);
  std::string got = Read();
  EXPECT_EQ(SocketHolds(), 2 * kAsk);
  EXPECT_EQ(ahead_.Capacity(), 0u);
  got += Read();
  EXPECT_EQ(SocketHolds(), 0u);
  got += Read();
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace zuvi::relay
