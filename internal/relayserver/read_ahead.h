// Reads from a socket that take what it holds instead of what one caller asks for. A TLS stream
// asks for one record's room (about 17 KiB) per read, so that a body arriving at the wire's speed
// costs one receive call per record; with this, one receive call takes up to kReadAheadBytes more
// and the records after the first are handed out from here.
//
// The bytes read ahead live only while the socket has more than its reader asks for: a read that
// finds the socket holding no more than that, or that follows a receive the socket could not
// fill, lets the buffer go and waits on the socket itself, so that a connection waiting for its
// peer holds nothing here.
//
// Not thread-safe: one reader at a time (a connection has one).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/error.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zuvi::relay {

// The most one connection reads ahead: four full TLS records with their framing. With the
// listener's cap of 1,024 connections, at most 64 MiB even if every connection is busy.
inline constexpr size_t kReadAheadBytes = 4 * (16 * 1024 + 256);

class ReadAhead {
 public:
  // Fills buffers from what was read ahead or else from sock (a TCP socket, or one that stands
  // for it), taking what sock holds beyond buffers (up to kReadAheadBytes) in the same receive
  // call.
  template <typename Socket, typename Buffers>
  size_t ReadSome(Socket& sock, const Buffers& buffers, boost::beast::error_code& ec) {
    ec = {};
    if (at_ < size_) return Hand(buffers);
    const size_t want = boost::asio::buffer_size(buffers);
    // Only a socket that filled the last read is asked what it holds: one that came short was
    // emptied by it, and a reader keeping up with its peer then reads as it would without this.
    const size_t queued = filled_ ? sock.available(ec) : 0;
    if (ec) return 0;
    if (queued <= want) {
      Release();
      const size_t n = sock.read_some(buffers, ec);
      filled_ = n == want;
      return n;
    }
    if (!bytes_) bytes_ = std::make_unique_for_overwrite<uint8_t[]>(kReadAheadBytes);
    const size_t ahead = std::min(queued - want, kReadAheadBytes);
    const size_t n = sock.read_some(
        boost::beast::buffers_cat(buffers, boost::asio::buffer(bytes_.get(), ahead)), ec);
    filled_ = n == want + ahead;
    if (n <= want) return n;
    at_ = 0;
    size_ = n - want;
    return want;
  }

  // The buffer this holds now (0 or kReadAheadBytes), for tests of its bound.
  size_t Capacity() const { return bytes_ ? kReadAheadBytes : 0; }

 private:
  template <typename Buffers>
  size_t Hand(const Buffers& buffers) {
    const size_t n =
        boost::asio::buffer_copy(buffers, boost::asio::buffer(bytes_.get() + at_, size_ - at_));
    at_ += n;
    return n;
  }

  void Release() {
    bytes_.reset();
    at_ = size_ = 0;
  }

  std::unique_ptr<uint8_t[]> bytes_;
  size_t at_ = 0;    // the first byte not yet handed out
  size_t size_ = 0;  // the bytes read ahead
  bool filled_ = true;  // whether the last receive took all it asked for (or none came yet)
};

}  // namespace zuvi::relay
