// An upgraded stream of the listener: the WebSocket handshake, and the WebSocket its handler
// writes and reads, within the listener's limits on each message and on a quiet peer. Included by
// the listener's serving files alone.
//
// Thread safety: the handler's reader and writer threads share the socket (SerialWrites).
#pragma once

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "internal/relayserver/answer_writer.h"
#include "internal/relayserver/connection.h"
#include "internal/relayserver/http_server.h"

namespace zuvi::relay {

template <typename Next>
class BeastWebSocket final : public WebSocket {
 public:
  BeastWebSocket(boost::beast::websocket::stream<Next&>& ws, Conn& c, int64_t write_limit_ms,
                 int64_t ping_interval_ms)
      : ws_(ws), c_(c), write_limit_ms_(write_limit_ms), ping_interval_ms_(ping_interval_ms) {}
  base::Status WriteText(std::string_view text) override {
    const boost::beast::error_code ec = Writing([&](boost::beast::error_code& e) {
      ws_.text(true);
      ws_.write(boost::asio::buffer(text.data(), text.size()), e);
    });
    if (ec) return base::Err("websocket: " + ec.message());
    return {};
  }
  base::Result<std::string> Read() override {
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    ws_.read(buf, ec);
    // The peer's close frame, even when answering it failed because the peer already left.
    if (ec && ws_.reason().code != 0) peer_close_code_ = ws_.reason().code;
    if (ec) return base::Err("websocket: " + ec.message());
    c_.activity.heard_ns = SteadyNanos();
    return boost::beast::buffers_to_string(buf.data());
  }
  // The close frame is written directly: Beast's close waits for the peer's answer, reading the
  // stream that the subscriber's reader thread reads.
  void Close(uint16_t code, std::string_view reason) override {
    // A control frame's payload is at most 125 bytes: the status and the reason.
    reason = reason.substr(0, 123);
    std::vector<uint8_t> frame = {0x88, static_cast<uint8_t>(2 + reason.size()),
                                  static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    frame.insert(frame.end(), reason.begin(), reason.end());
    (void)WriteFrame(frame);
    boost::beast::error_code ec;
    c_.sock.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  }
  uint16_t peer_close_code() const override { return peer_close_code_; }
  void Abort() override {
    boost::beast::error_code ec;
    c_.sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }
  base::Result<int64_t> KeepAlive() override {
    const int64_t now = SteadyNanos();
    const int64_t heard = c_.activity.heard_ns.load();
    const int64_t due = heard + ping_interval_ms_ * kNanosPerMs;
    if (now < due) return (due - now + kNanosPerMs - 1) / kNanosPerMs;
    // One ping for each quiet spell: its pong, or anything else, ends the spell.
    if (c_.activity.pinged_ns.load() < heard) {
      const uint8_t ping[2] = {0x89, 0x00};
      if (const boost::beast::error_code ec = WriteFrame(ping)) {
        return base::Err("websocket: " + ec.message());
      }
      c_.activity.pinged_ns = now;
    }
    return ping_interval_ms_;
  }

 private:
  // Runs write as one message of the stream: one at a time, cut once its peer takes nothing of
  // it for the write limit, and counted as stalled while it moves nothing. Its error, or the
  // stream's when it was closed to make room.
  template <typename Write>
  boost::beast::error_code Writing(const Write& write) {
    std::lock_guard lock(write_mu_);
    if (!c_.activity.Enter(kStreamWriting)) return boost::asio::error::operation_aborted;
    boost::beast::error_code ec;
    c_.deadline.ArmIdle(write_limit_ms_);
    write(ec);
    if (!ec) FlushWrites(ws_.next_layer(), ec);
    c_.deadline.Clear();
    c_.activity.Enter(kStream);
    return ec;
  }
  // A control frame of the server's own, written beneath Beast.
  boost::beast::error_code WriteFrame(std::span<const uint8_t> frame) {
    return Writing([&](boost::beast::error_code& ec) {
      boost::asio::write(ws_.next_layer(), boost::asio::buffer(frame.data(), frame.size()), ec);
    });
  }

  boost::beast::websocket::stream<Next&>& ws_;
  Conn& c_;
  const int64_t write_limit_ms_;
  const int64_t ping_interval_ms_;
  std::mutex write_mu_;
  std::atomic<uint16_t> peer_close_code_{0};
};

// Serves c's upgrade request msg (req as the handlers see it) as the upgrade handler decides:
// refused as plain HTTP, or accepted and run until the stream's handler returns.
template <typename Stream>
void ServeUpgrade(Conn& c, Stream& stream, const ServerHandlers& handlers, const base::Context& ctx,
                  boost::beast::http::request<boost::beast::http::string_body> msg,
                  const httpd::Request& req) {
  namespace websocket = boost::beast::websocket;
  boost::beast::error_code ec;
  StreamDecision d = handlers.upgrade(ctx, req);
  if (d.status != 0 || !d.run) {
    AnswerWriter<Stream>(c, stream, handlers.response_write_limit_ms)
        .Whole(d.refusal, msg.version(), false, ec);
    return;
  }
  // The subscriber's reader and the events' writer share the stream from here on.
  SerialWrites<Stream> serial(stream);
  websocket::stream<SerialWrites<Stream>&> ws(serial);
  ws.read_message_max(handlers.max_stream_message_bytes);
  ws.set_option(websocket::stream_base::decorator([&](websocket::response_type& res) {
    for (const httpd::Header& h : d.headers) res.insert(h.name, h.value);
  }));
  // A ping's pong, like any frame, tells that the peer is there.
  ws.control_callback([&c](websocket::frame_type, boost::beast::string_view) {
    c.activity.heard_ns = SteadyNanos();
  });
  // The upgrade is the first the stream hears from its peer.
  c.activity.heard_ns = SteadyNanos();
  if (!BeginAnswer(c, handlers.response_write_limit_ms)) return;
  ws.accept(msg, ec);
  if (!ec) FlushWrites(stream, ec);
  c.deadline.Clear();
  if (ec || !c.activity.Enter(kStream)) return;
  BeastWebSocket<SerialWrites<Stream>> socket(ws, c, handlers.response_write_limit_ms,
                                              handlers.stream_ping_interval_ms);
  d.run(socket);
}

}  // namespace zuvi::relay
