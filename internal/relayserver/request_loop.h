// The requests of one connection of the listener, one after another on its serving thread: the
// headers within their limit, the handlers' say on each request before its body is read, the body
// within its cap and the budget (held whole, or passed to a sink piece by piece as it comes), and
// the answer. Included by listener_serve.cpp alone.
//
// Thread safety: a loop belongs to its connection's serving thread.
#pragma once

#include <boost/asio/read.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/defer.h"
#include "internal/httprouter/request_parser.h"
#include "internal/relayserver/answer_writer.h"
#include "internal/relayserver/beast_web_socket.h"
#include "internal/relayserver/listener.h"

namespace zuvi::relay {

template <typename Stream>
class RequestLoop {
 public:
  RequestLoop(HttpServer::Impl& server, Conn& c, Stream& stream)
      : s_(server),
        c_(c),
        stream_(stream),
        answers_(c, stream, server.handlers.response_write_limit_ms),
        buf_(kRequestBufferBytes) {}

  // Serves the connection's requests until it is to end.
  void Run() {
    while (Next()) {
    }
  }

 private:
  // Serves the next request; whether the connection goes on.
  bool Next() {
    namespace http = boost::beast::http;
    const ServerHandlers& h = s_.handlers;
    c_.deadline.Arm(c_.refused ? h.header_read_limit_ms : h.request_read_limit_ms);
    c_.head_request = false;
    // The request's first bytes, unless some came with the last.
    const bool came = WaitForRequest(c_, h.header_read_limit_ms, [&] {
      if (buf_.size() > 0) return true;
      boost::beast::error_code ec;
      const size_t n = stream_.read_some(buf_.prepare(kRequestBufferBytes), ec);
      buf_.commit(n);
      return n > 0;
    });
    if (!came) return false;
    httpd::RequestParser parser;
    parser.body_limit(h.max_body_bytes);
    boost::beast::error_code ec;
    http::read_header(stream_, buf_, parser, ec);
    if (std::optional<httpd::Response> bad = ReadFailure(ec)) return Refuse(*bad, 11);
    if (ec) return false;
    // The headers are in; what follows is the handlers' time, or the body's.
    c_.deadline.Clear();
    const auto& head = parser.get();
    const unsigned version = head.version();
    c_.head_request = head.method() == http::verb::head;
    httpd::Request req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    for (const auto& f : head) {
      req.headers.push_back(httpd::Header{std::string(f.name_string()), std::string(f.value())});
    }
    if (!httpd::ParseTarget(req.target, req)) {
      return Refuse(httpd::ErrorResponse(400, "invalid target"), version);
    }
    if (c_.refused) return Refuse(BusyAnswer(kNoRoomRetryAfterS), version);
    if (std::optional<httpd::Response> refused = s_.TakeForwardedClient(c_, req.headers)) {
      return Refuse(*refused, version);
    }
    if (h.body_terms) s_.NoteKey(c_, h.body_terms(req).owner);
    if (boost::beast::websocket::is_upgrade(head) && h.upgrade) {
      ServeUpgrade(c_, stream_, h, s_.ctx, parser.release(), req);
      return false;
    }
    if (h.admit) {
      if (std::optional<httpd::Response> refused = h.admit(s_.ctx, req)) {
        return Refuse(*refused, version);
      }
    }
    // Admitted: from here the request is served to its end, unless it stalls.
    if (!BeginHandling(c_)) return false;
    const bool keep_alive = head.keep_alive();
    if (h.reply && parser.is_done()) {
      if (std::optional<Reply> answer = h.reply(s_.ctx, req)) {
        if (auto* whole = std::get_if<httpd::Response>(&*answer)) {
          answers_.Whole(*whole, version, keep_alive, ec);
          return !ec && keep_alive;
        }
        return answers_.Read(std::get<FileAnswer>(*answer), version, keep_alive);
      }
    }
    return ServeWithBody(req, parser, version, keep_alive);
  }

  // Serves an admitted request that may have a body (the rest of it in parser): held to its
  // route's cap (a chunked one as it comes) and within the budget from its headers until its
  // handler returns, then answered.
  bool ServeWithBody(httpd::Request& req, httpd::RequestParser& parser, unsigned version,
                     bool keep_alive) {
    const ServerHandlers& h = s_.handlers;
    BodyTerms terms;
    if (!parser.is_done() && h.body_terms) terms = h.body_terms(req);
    const size_t cap = std::min(terms.cap, h.max_body_bytes);
    if (!parser.is_done()) {
      if (parser.content_length().value_or(0) > cap) {
        return Refuse(httpd::ErrorResponse(413, "request body too large"), version);
      }
      parser.body_limit(cap);
    }
    std::optional<uint64_t> length;
    if (parser.content_length()) length = *parser.content_length();
    std::optional<BodyTarget> target;
    if (h.stream_body && !parser.is_done() && length) {
      target = h.stream_body(s_.ctx, req, *length);
    }
    std::unique_ptr<BodySink> sink;
    if (target) {
      if (auto* refused = std::get_if<httpd::Response>(&*target)) return Refuse(*refused, version);
      sink = std::move(std::get<std::unique_ptr<BodySink>>(*target));
    }
    // A streamed body holds its buffer; one of unknown length may grow to the cap.
    const size_t claimed = parser.is_done() ? 0
                           : sink
                               ? static_cast<size_t>(std::min<uint64_t>(*length, kStreamPieceBytes))
                               : static_cast<size_t>(length.value_or(cap));
    int64_t retry_after_s = 1;
    if (!s_.ReserveBody(c_, terms.owner, claimed, retry_after_s)) {
      return Refuse(BusyAnswer(retry_after_s), version);
    }
    bool held = true;
    const auto release = [&] {
      if (std::exchange(held, false)) s_.ReleaseBody(c_, terms.owner, claimed);
    };
    base::Defer release_at_end(release);
    std::optional<httpd::Response> resp =
        sink ? Streamed(std::move(sink), *length, claimed, version) : Whole(req, parser, version);
    release();
    if (!resp) return false;
    boost::beast::error_code ec;
    answers_.Whole(*resp, version, keep_alive, ec);
    return !ec && keep_alive;
  }

  // The handler's answer to req once its body (the rest of it in parser) is read whole; nullopt
  // when the connection is to end (a refusal written).
  std::optional<httpd::Response> Whole(httpd::Request& req, httpd::RequestParser& parser,
                                       unsigned version) {
    namespace http = boost::beast::http;
    boost::beast::error_code ec;
    if (!parser.is_done()) {
      if (!BeginBody(c_, s_.handlers.request_read_limit_ms, buf_.size())) return std::nullopt;
      http::read(stream_, buf_, parser, ec);
    }
    if (std::optional<httpd::Response> bad = ReadFailure(ec)) {
      Refuse(*bad, version);
      return std::nullopt;
    }
    if (ec || !BeginHandling(c_)) return std::nullopt;
    req.body = std::move(parser.release().body());
    httpd::Response resp = s_.handlers.http(s_.ctx, req);
    // Gone with the body's room.
    std::string().swap(req.body);
    return resp;
  }

  // The sink's answer once the body of length bytes went to it through a buffer of piece bytes;
  // nullopt when the connection is to end (its refusal written, if it refused).
  std::optional<httpd::Response> Streamed(std::unique_ptr<BodySink> sink, uint64_t length,
                                          size_t piece, unsigned version) {
    if (!BeginBody(c_, s_.handlers.request_read_limit_ms, buf_.size())) return std::nullopt;
    std::optional<httpd::Response> refused;
    if (!ReadInto(length, piece, *sink, refused)) return std::nullopt;
    if (refused) {
      sink.reset();
      Refuse(*refused, version);
      return std::nullopt;
    }
    if (!BeginHandling(c_)) return std::nullopt;
    httpd::Response resp = sink->Finish(s_.ctx);
    // What the sink holds (a chunk's place in the store among it) is let go before the answer
    // leaves: a client that sends its next request on the answer must not find it still held.
    sink.reset();
    return resp;
  }

  // Passes the body of length bytes to sink: those the header's read left in the buffer first,
  // then the rest through one buffer of piece bytes, each piece filled (or the body's end
  // reached) before it is passed on, so that a sink writing to a file makes one write a piece
  // rather than one a TLS record. False when the connection failed; refused holds the sink's
  // refusal of a piece.
  bool ReadInto(uint64_t length, size_t piece, BodySink& sink,
                std::optional<httpd::Response>& refused) {
    uint64_t left = length;
    if (const auto early = static_cast<size_t>(std::min<uint64_t>(buf_.size(), left)); early > 0) {
      refused = sink.Write({static_cast<const uint8_t*>(buf_.data().data()), early});
      buf_.consume(early);
      left -= early;
      if (refused) return true;
    }
    std::vector<uint8_t> bytes(piece);
    while (left > 0) {
      boost::beast::error_code ec;
      const auto want = static_cast<size_t>(std::min<uint64_t>(left, piece));
      const size_t n = boost::asio::read(stream_, boost::asio::buffer(bytes.data(), want), ec);
      if (ec || n != want) return false;
      refused = sink.Write({bytes.data(), n});
      if (refused) return true;
      left -= n;
    }
    return true;
  }

  // The answer to a read that failed because its peer sent something that is not HTTP, or a
  // body past its cap, rather than because the connection ended.
  static std::optional<httpd::Response> ReadFailure(const boost::beast::error_code& ec) {
    namespace http = boost::beast::http;
    if (ec == http::error::body_limit) return httpd::ErrorResponse(413, "request body too large");
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return httpd::ErrorResponse(400, "malformed request");
    }
    return std::nullopt;
  }

  // Answers r and ends the connection: false.
  bool Refuse(const httpd::Response& r, unsigned version) {
    boost::beast::error_code ec;
    answers_.Whole(r, version, false, ec);
    return false;
  }

  HttpServer::Impl& s_;
  Conn& c_;
  Stream& stream_;
  AnswerWriter<Stream> answers_;
  boost::beast::flat_buffer buf_;
};

}  // namespace zuvi::relay
