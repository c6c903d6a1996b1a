// How the listener writes a connection's answers: whole, or with a body read piece by piece from
// a file or a store as it is written (a chunk, a listing), each within the answer's limits
// (BeginAnswer). Included by the listener's serving files alone.
//
// Thread safety: a writer belongs to its connection's serving thread.
#pragma once

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/defer.h"
#include "internal/relayserver/connection.h"
#include "internal/relayserver/gathered_socket.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/serial_writes.h"

namespace zuvi::relay {

// Sends what a stream gathered: a TLS stream's records; a plain socket holds nothing back.
inline bool FlushWrites(WatchedSocket&, boost::beast::error_code& ec) {
  ec = {};
  return true;
}
inline bool FlushWrites(boost::asio::ssl::stream<GatheredSocket&>& stream,
                        boost::beast::error_code& ec) {
  return stream.next_layer().Flush(ec);
}
template <typename Next>
bool FlushWrites(SerialWrites<Next>& stream, boost::beast::error_code& ec) {
  return FlushWrites(stream.next_layer(), ec);
}

template <typename Stream>
class AnswerWriter {
 public:
  // Each answer may go response_write_limit_ms without its peer taking a byte.
  AnswerWriter(Conn& c, Stream& stream, int64_t write_limit_ms)
      : c_(c), stream_(stream), write_limit_ms_(write_limit_ms) {}

  // Writes r (its headers alone for a HEAD); ec set when the connection failed or was closed.
  void Whole(const httpd::Response& r, unsigned version, bool keep_alive,
             boost::beast::error_code& ec) {
    namespace http = boost::beast::http;
    if (!BeginAnswer(c_, write_limit_ms_)) {
      ec = boost::asio::error::operation_aborted;
      return;
    }
    http::response<http::string_body> out{static_cast<http::status>(r.status), version};
    if (!r.content_type.empty()) out.set(http::field::content_type, r.content_type);
    for (const httpd::Header& h : r.headers) out.insert(h.name, h.value);
    out.body() = r.body;
    out.keep_alive(keep_alive);
    out.prepare_payload();
    if (c_.head_request) {
      http::response_serializer<http::string_body> header(out);
      http::write_header(stream_, header, ec);
    } else {
      http::write(stream_, out, ec);
    }
    if (!ec) FlushWrites(stream_, ec);
    c_.deadline.Clear();
  }

  // Writes an answer whose body is read as it is written: the header, then the body through one
  // buffer (a file's of kStreamPieceBytes, one read to its end of kToEndPieceBytes). Whether the
  // connection goes on; a body that ends early or fails to read cuts the answer short and closes
  // the connection.
  bool Read(FileAnswer& a, unsigned version, bool keep_alive) {
    namespace http = boost::beast::http;
    http::response<http::empty_body> head{static_cast<http::status>(a.head.status), version};
    if (!a.head.content_type.empty()) head.set(http::field::content_type, a.head.content_type);
    for (const httpd::Header& h : a.head.headers) head.insert(h.name, h.value);
    if (a.to_end) {
      // An HTTP/1.0 client learns where the body ends from the connection's end.
      if (version < 11) keep_alive = false;
      head.chunked(version >= 11);
    } else {
      head.content_length(a.length);
    }
    head.keep_alive(keep_alive);
    if (!BeginAnswer(c_, write_limit_ms_)) return false;
    base::Defer clear([this] { c_.deadline.Clear(); });
    boost::beast::error_code ec;
    http::response_serializer<http::empty_body> header(head);
    http::write_header(stream_, header, ec);
    if (ec) return false;
    if (c_.head_request) return FlushWrites(stream_, ec) && keep_alive;
    if (a.to_end) return ToEnd(*a.body, version >= 11) && keep_alive;
    return Length(*a.body, a.length) && keep_alive;
  }

 private:
  // length bytes of body; false when it ended early, failed to read, or a write failed.
  bool Length(base::Reader& body, uint64_t length) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(length, kStreamPieceBytes)));
    boost::beast::error_code ec;
    for (uint64_t left = length; left > 0;) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      base::Result<size_t> n = body.Read({piece.data(), want});
      if (!n || *n == 0) {
        std::fprintf(stderr, "zuvi-relay: an answer's file ended %llu bytes early: %s\n",
                     static_cast<unsigned long long>(left),
                     n ? "end of file" : n.error().message().c_str());
        return false;
      }
      boost::asio::write(stream_, boost::asio::buffer(piece.data(), *n), ec);
      if (ec) return false;
      left -= *n;
    }
    return FlushWrites(stream_, ec);
  }

  // What body gives until its end, each piece as a chunk when chunked (then the last chunk);
  // false when it failed to read (the answer is cut short) or the write failed.
  bool ToEnd(base::Reader& body, bool chunked) {
    namespace http = boost::beast::http;
    std::vector<uint8_t> piece(kToEndPieceBytes);
    boost::beast::error_code ec;
    for (;;) {
      base::Result<size_t> n = body.Read(piece);
      if (!n && n.error().Is(base::kErrEOF)) break;
      if (!n) {
        std::fprintf(stderr, "zuvi-relay: an answer's body failed: %s\n",
                     n.error().message().c_str());
        return false;
      }
      const auto bytes = boost::asio::buffer(piece.data(), *n);
      if (chunked) {
        boost::asio::write(stream_, http::make_chunk(bytes), ec);
      } else {
        boost::asio::write(stream_, bytes, ec);
      }
      if (ec) return false;
    }
    if (chunked) boost::asio::write(stream_, http::make_chunk_last(), ec);
    return !ec && FlushWrites(stream_, ec);
  }

  Conn& c_;
  Stream& stream_;
  const int64_t write_limit_ms_;
};

}  // namespace zuvi::relay
