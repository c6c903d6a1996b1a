// The relay listener's TCP socket as the streams above it see it (Beast and Asio stay inside the
// listener and the headers beneath it): every read or write that moves a byte notes when it did,
// and what the reads and writes moved and waited for the peer is counted, so that a connection
// whose peer stopped sending or reading can be told from one that is only slow, and a slow one's
// rate from the listener's own pauses.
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

// What a connection's reads (or writes) waited for its peer and moved, so that a peer slower than
// the listener's minimum can be told: the time is the calls', not the handler's or a body's sink's.
struct WaitMeter {
  std::atomic<int64_t> waited_ns{0};  // in calls that returned
  std::atomic<int64_t> busy_ns{0};    // when the call under way began; 0: none
  std::atomic<uint64_t> bytes{0};     // moved

  // The time waited by now, the call under way included.
  int64_t WaitedBy(int64_t now) const {
    const int64_t began = busy_ns.load();
    return waited_ns.load() + (began != 0 ? now - began : 0);
  }
};

class WatchedSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

  // moved_ns takes the time of each read or write that moved a byte.
  WatchedSocket(boost::asio::ip::tcp::socket& sock, std::atomic<int64_t>& moved_ns)
      : sock_(sock), moved_ns_(moved_ns) {}
  // writes also takes what each write waited and moved, reads (when given) each read.
  WatchedSocket(boost::asio::ip::tcp::socket& sock, std::atomic<int64_t>& moved_ns,
                WaitMeter& writes, WaitMeter* reads = nullptr)
      : sock_(sock), moved_ns_(moved_ns), writes_(&writes), reads_(reads) {}

  executor_type get_executor() { return sock_.get_executor(); }
  boost::asio::ip::tcp::socket& next_layer() { return sock_; }
  lowest_layer_type& lowest_layer() { return sock_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return sock_.lowest_layer(); }

  size_t available(boost::beast::error_code& ec) { return sock_.available(ec); }

  template <typename Buffers>
  size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    Metered metered(reads_);
    return metered.Moved(Moved(sock_.read_some(buffers, ec)));
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    Metered metered(reads_);
    return metered.Moved(Moved(sock_.read_some(buffers)));
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    Metered metered(writes_);
    return metered.Moved(Moved(sock_.write_some(buffers, ec)));
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers) {
    Metered metered(writes_);
    return metered.Moved(Moved(sock_.write_some(buffers)));
  }

 private:
  size_t Moved(size_t n) {
    if (n > 0) moved_ns_.store(SteadyNanos(), std::memory_order_relaxed);
    return n;
  }

  // One call as the meter (if any) takes it: its time from construction to destruction.
  class Metered {
   public:
    explicit Metered(WaitMeter* meter) : meter_(meter), began_(meter ? SteadyNanos() : 0) {
      if (meter_ != nullptr) meter_->busy_ns.store(began_);
    }
    ~Metered() {
      if (meter_ == nullptr) return;
      // Ended before it is added: a look between the two counts the call short, never twice.
      const int64_t took = SteadyNanos() - began_;
      meter_->busy_ns.store(0);
      meter_->waited_ns.fetch_add(took);
    }
    Metered(const Metered&) = delete;
    Metered& operator=(const Metered&) = delete;
    size_t Moved(size_t n) {
      if (meter_ != nullptr) meter_->bytes.fetch_add(n);
      return n;
    }

   private:
    WaitMeter* meter_;
    int64_t began_;
  };

  boost::asio::ip::tcp::socket& sock_;
  std::atomic<int64_t>& moved_ns_;
  WaitMeter* writes_ = nullptr;
  WaitMeter* reads_ = nullptr;
};

// A WebSocket's teardown of the socket beneath it, found by argument-dependent lookup: the socket's
// own.
inline void teardown(boost::beast::role_type role, WatchedSocket& sock,
                     boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, sock.next_layer(), ec);
}

}  // namespace zuvi::relay
