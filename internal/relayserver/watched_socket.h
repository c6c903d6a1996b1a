// The relay listener's TCP socket as the streams above it see it (Beast and Asio stay inside the
// listener and the headers beneath it): every read or write that moves a byte notes when it did,
// so that a connection whose peer stopped sending or reading can be told from one that is only
// slow.
//
// Thread safety: as the socket's; the note is atomic, so a reader and a writer may move bytes at
// once and another thread may look at the note.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zuvi::relay {

// The steady clock in nanoseconds: what the listener's deadlines and notes are read on.
inline int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class WatchedSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

  // moved_ns takes the time of each read or write that moved a byte; received, when given, adds
  // the bytes each read brought.
  WatchedSocket(boost::asio::ip::tcp::socket& sock, std::atomic<int64_t>& moved_ns,
                std::atomic<uint64_t>* received = nullptr)
      : sock_(sock), moved_ns_(moved_ns), received_(received) {}

  executor_type get_executor() { return sock_.get_executor(); }
  boost::asio::ip::tcp::socket& next_layer() { return sock_; }
  lowest_layer_type& lowest_layer() { return sock_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return sock_.lowest_layer(); }

  size_t available(boost::beast::error_code& ec) { return sock_.available(ec); }

  template <typename Buffers>
  size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    return Received(Moved(sock_.read_some(buffers, ec)));
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    return Received(Moved(sock_.read_some(buffers)));
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    return Moved(sock_.write_some(buffers, ec));
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers) {
    return Moved(sock_.write_some(buffers));
  }

 private:
  size_t Moved(size_t n) {
    if (n > 0) moved_ns_.store(SteadyNanos(), std::memory_order_relaxed);
    return n;
  }
  size_t Received(size_t n) {
    if (received_ != nullptr) received_->fetch_add(n, std::memory_order_relaxed);
    return n;
  }

  boost::asio::ip::tcp::socket& sock_;
  std::atomic<int64_t>& moved_ns_;
  std::atomic<uint64_t>* received_;
};

// A WebSocket's teardown of the socket beneath it, found by argument-dependent lookup: the socket's
// own.
inline void teardown(boost::beast::role_type role, WatchedSocket& sock,
                     boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, sock.next_layer(), ec);
}

}  // namespace zuvi::relay
