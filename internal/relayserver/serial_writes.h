// The stream under an event stream's WebSocket, which two threads share: the writer sends the
// events, and the reader, besides reading, lets Beast answer the subscriber's close frame or end a
// failed read with a close frame of its own and the stream's teardown. A TLS stream takes one
// write at a time, so every write and the teardown go through one mutex here; reads do not take
// it, so a reader waiting for the subscriber never holds up the events.
//
// Thread safety: one thread may read while others write or tear down.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <mutex>

namespace zuvi::relay {

template <typename Next>
class SerialWrites {
 public:
  using executor_type = typename Next::executor_type;

  explicit SerialWrites(Next& next) : next_(next) {}

  executor_type get_executor() { return next_.get_executor(); }
  Next& next_layer() { return next_; }

  template <typename Buffers>
  size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    std::lock_guard lock(mu_);
    return next_.write_some(buffers, ec);
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers) {
    std::lock_guard lock(mu_);
    return next_.write_some(buffers);
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    return next_.read_some(buffers, ec);
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    return next_.read_some(buffers);
  }

  // Ends the stream beneath (a TLS stream's shutdown writes its closing alert) between writes.
  void Teardown(boost::beast::role_type role, boost::beast::error_code& ec) {
    std::lock_guard lock(mu_);
    using boost::beast::websocket::teardown;
    teardown(role, next_, ec);
  }

 private:
  Next& next_;
  std::mutex mu_;
};

// Beast's teardown of the stream, found by argument-dependent lookup.
template <typename Next>
void teardown(boost::beast::role_type role, SerialWrites<Next>& stream,
              boost::beast::error_code& ec) {
  stream.Teardown(role, ec);
}

}  // namespace zuvi::relay
