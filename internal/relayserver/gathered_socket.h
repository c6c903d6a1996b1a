// The socket under the relay's TLS streams (Beast and Asio stay inside the relay's listener and
// this header). What a TLS stream sends goes out one record (at most 16 KiB) per write; this
// socket gathers the records into sends of up to kGatherBytes instead. Its owner flushes it at the
// end of every answer and message and when the connection ends, and every read flushes it first,
// so that the peer never waits for bytes held here. Its reads take what the socket holds through a
// ReadAhead.
//
// Thread safety: writes (a stream's writer) and reads or flushes (its reader) may come from two
// threads at once; the gathered bytes are guarded by a mutex never held across a read. Reads come
// from one thread at a time.
#pragma once

#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "internal/relayserver/read_ahead.h"
#include "internal/relayserver/watched_socket.h"

namespace zuvi::relay {

// The most gathered into one send: four full records with their framing, about as much as the
// kernel puts in one segment on its way out. Held while an answer is written and let go while the
// connection waits to read, so that idle connections hold nothing here.
inline constexpr size_t kGatherBytes = 4 * (16 * 1024 + 256);

class GatheredSocket {
 public:
  using executor_type = WatchedSocket::executor_type;
  using lowest_layer_type = WatchedSocket::lowest_layer_type;

  explicit GatheredSocket(WatchedSocket& sock) : sock_(sock) {}

  executor_type get_executor() { return sock_.get_executor(); }
  WatchedSocket& next_layer() { return sock_; }
  lowest_layer_type& lowest_layer() { return sock_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return sock_.lowest_layer(); }

  template <typename Buffers>
  size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    ec = {};
    const size_t n = boost::asio::buffer_size(buffers);
    std::lock_guard lock(mu_);
    if (pending_.size() + n > kGatherBytes && !FlushLocked(ec)) return 0;
    if (n >= kGatherBytes) return boost::asio::write(sock_, buffers, ec);
    const size_t at = pending_.size();
    pending_.resize(at + n);
    boost::asio::buffer_copy(boost::asio::buffer(pending_.data() + at, n), buffers);
    return n;
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers) {
    return OrThrow([&](boost::beast::error_code& ec) { return write_some(buffers, ec); });
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    {
      std::lock_guard lock(mu_);
      if (!FlushLocked(ec)) return 0;
      std::vector<uint8_t>().swap(pending_);
    }
    return read_ahead_.ReadSome(sock_, buffers, ec);
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    return OrThrow([&](boost::beast::error_code& ec) { return read_some(buffers, ec); });
  }

  // Sends what is gathered; false (ec set) when the connection failed.
  bool Flush(boost::beast::error_code& ec) {
    std::lock_guard lock(mu_);
    return FlushLocked(ec);
  }

 private:
  // What call gives, its error thrown: the forms without an error code that streams may use.
  template <typename Call>
  static size_t OrThrow(const Call& call) {
    boost::beast::error_code ec;
    const size_t n = call(ec);
    if (ec) throw boost::beast::system_error(ec);
    return n;
  }

  bool FlushLocked(boost::beast::error_code& ec) {
    ec = {};
    if (pending_.empty()) return true;
    boost::asio::write(sock_, boost::asio::buffer(pending_), ec);
    pending_.clear();
    return !ec;
  }

  WatchedSocket& sock_;
  std::mutex mu_;
  std::vector<uint8_t> pending_;  // guarded by mu_
  ReadAhead read_ahead_;          // the reader's
};

}  // namespace zuvi::relay
