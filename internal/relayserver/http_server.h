// The relay's HTTP/1.1 listener on TCP (Beast stays inside the listener's files, listener.h): one
// thread per connection, keep-alive, requests handed over as httpd::Request values. A malformed
// request is answered 400 and its connection closed. A WebSocket upgrade of a request goes to the
// stream handler, which owns the connection until it returns.
//
// What one connection may make the listener hold while its peer stalls: its request buffer
// (kRequestBufferBytes; a request's headers are refused past 8 KiB), on TLS the bytes read ahead
// and the writes gathered (kReadAheadBytes, kGatherBytes) and the TLS session's records, the
// answer being written (a file's answer one kStreamPieceBytes piece of it, an answer read to its
// end one kToEndPieceBytes piece and what its reader holds) and, on a stream, one message of at
// most max_stream_message_bytes.
//
// Slow peers are told from stalled ones by what they move while the listener waits for them: the
// body bytes that came, or the answer bytes the peer acknowledged (not those the socket took in,
// which on a slow link comes in steps of many seconds). A peer below the minimum rate over a
// window of that waiting, or one that moves nothing for the read or write limit, is cut; no limit
// bounds a whole body or answer, so that a slow link's client gets there in the end.
//
// Thread safety: Start and Stop from one owner thread; handlers run on connection threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/httprouter/router.h"

namespace zuvi::relay {

// The accepted side of one WebSocket, for the stream handler.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Sends one text message; fails once the peer is gone.
  virtual base::Status WriteText(std::string_view text) = 0;
  // Reads the next message; kErrClosed-like error when the peer closed.
  virtual base::Result<std::string> Read() = 0;
  // Closes with a status (1000 normal) and a reason of at most 123 bytes (a longer one is cut);
  // the socket is unusable afterwards.
  virtual void Close(uint16_t code, std::string_view reason = {}) = 0;
  // Drops the connection without a closing handshake.
  virtual void Abort() = 0;
  // Pings the peer when nothing came from it for the listener's stream_ping_interval_ms and no
  // ping went out since (a peer that stays silent is shut down at stream_idle_limit_ms). The
  // milliseconds until it is due again, or the ping's write error. The stream handler calls it
  // between its writes, from the thread that writes.
  virtual base::Result<int64_t> KeepAlive() = 0;
  // The status of the peer's close frame once Read failed on it, else 0.
  virtual uint16_t peer_close_code() const = 0;
};

struct StreamDecision {
  // Refusal: answered as plain HTTP, no upgrade. Empty status: accept with the extra headers.
  int status = 0;
  httpd::Response refusal;
  std::vector<httpd::Header> headers;   // on the 101 answer
  std::function<void(WebSocket&)> run;  // REQUIRES: set when accepted
};

// The most of a request the listener reads ahead of what it parsed: a request's headers (at most
// 8 KiB) with room to spare, and whatever of the next requests came with them.
inline constexpr size_t kRequestBufferBytes = 16 * 1024;

// The buffer a streamed body is read through: a sink takes pieces of this size, but for the bytes
// that came with the request's header and the body's last piece. A file's answer is written
// through one of the same size.
inline constexpr size_t kStreamPieceBytes = 64 * 1024;

// The buffer an answer read to its end (FileAnswer::to_end) is written through: its reader holds
// what it made (a listing, its page) already, and a slow reader's connection holds this beside it.
inline constexpr size_t kToEndPieceBytes = 16 * 1024;

// Where a request body that is not held whole goes, piece by piece as it comes. A sink destroyed
// before Finish (the body broke off, the connection failed) drops what it took.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes the next piece; an answer refuses the rest (the connection is then closed unread).
  virtual std::optional<httpd::Response> Write(std::span<const uint8_t> piece) = 0;
  // After the body's last piece: the request's answer.
  virtual httpd::Response Finish(const base::Context& ctx) = 0;
};

// A streamed body's sink, or the answer that refuses the request before its body is read.
using BodyTarget = std::variant<std::unique_ptr<BodySink>, httpd::Response>;

// An answer whose body is read piece by piece as it is written (from a file, or from a store's
// database), instead of held whole. The body of a HEAD's answer is not read.
struct FileAnswer {
  httpd::Response head;                // status, content type and headers; its body is not sent
  std::unique_ptr<base::Reader> body;  // read from where it stands
  uint64_t length = 0;                 // the bytes of body sent
  // The body is what body gives until its end, of a length not known beforehand (length is not
  // used): sent in chunks to an HTTP/1.1 client, to the connection's end to an HTTP/1.0 one.
  bool to_end = false;
};

// The answer to a request without a body: whole, or with its body sent from a file.
using Reply = std::variant<httpd::Response, FileAnswer>;

// What an admitted request's body may be: the most of it its route takes (a longer one is answered
// 413, on its headers or, chunked, at the chunk that passes it), and whom it counts against in the
// in-flight budget within its source address (an access key's hash; empty: none).
struct BodyTerms {
  size_t cap = SIZE_MAX;
  std::string owner;
};

struct ServerHandlers {
  std::function<httpd::Response(const base::Context&, const httpd::Request&)> http;
  // For upgrade requests; none: they are answered by http like any other.
  std::function<StreamDecision(const base::Context&, const httpd::Request&)> upgrade;
  // Sees each request with its headers only, before its body is read: an answer refuses it (the
  // connection is then closed unread). None: every request is read whole.
  std::function<std::optional<httpd::Response>(const base::Context&, const httpd::Request&)> admit;
  // Sees each admitted request that has a body of a known length (Content-Length): a target
  // streams the body instead of reading it whole, and only the buffer it is read through counts
  // against the in-flight budget. None, or nullopt: the body is read whole.
  std::function<std::optional<BodyTarget>(const base::Context&, const httpd::Request&,
                                          uint64_t length)>
      stream_body;
  // Sees each admitted request that has no body: an answer here is sent (a file's body piece by
  // piece). None, or nullopt: the request goes to http.
  std::function<std::optional<Reply>(const base::Context&, const httpd::Request&)> reply;
  // Sees each admitted request that has a body, before it is read. None: max_body_bytes, and its
  // source alone.
  std::function<BodyTerms(const httpd::Request&)> body_terms;
  // Connections served at once. A new one past it closes another: one waiting for a request,
  // one whose TLS handshake, PROXY header or request headers are still coming, one stalled (see
  // stall_limit_ms), or a stream whose peer has been quiet for stream_ping_interval_ms, of its
  // own source or of one holding more; or, while its source holds less than its fair share (the
  // cap over the sources served), one of a source past its share. Of those, the source holding
  // most gives first, and of it the access key holding most. With none, the new one is answered
  // 503 with Retry-After and closed (said on stderr). A source is an IPv4 address, or an IPv6
  // address's /64 (SourceOf); below the cap a source may hold any number.
  size_t max_connections = 1024;
  // The reverse proxies whose word on a client's address is taken, each an address or a network
  // (ADDRESS/BITS): a connection of theirs may start with a PROXY protocol header (text or
  // binary), whose source is its client; else each of its requests comes from the right-most hop
  // of its X-Forwarded-For, the one the proxy appended (without one, from the proxy). That client
  // is the source of the per-source shares; the proxy's connections count towards
  // max_connections alone. What any other peer sends of either is not looked at.
  std::vector<std::string> trusted_proxies;
  // The time a connection waits for a request (idle keep-alive time included), and that a
  // request's body may go without a byte coming while the listener waits for it; past either
  // the connection is shut down.
  int64_t request_read_limit_ms = 60000;
  // The time a TLS handshake, a PROXY header and each request's headers have from their first
  // byte: a client sends them at once, so this is far shorter than the read limit.
  int64_t header_read_limit_ms = 10000;
  // The time an answer, or a message of an upgraded stream, may go without its peer taking a byte
  // while some wait for it; past it the connection is shut down.
  int64_t response_write_limit_ms = 60000;
  // A peer that takes an answer slower than min_answer_bytes_per_s over answer_rate_window_ms of
  // the time the listener's writes waited for it is shut down: it would hold the answer's buffers
  // and its thread for as long as it likes. The time is the writes', so that an answer waiting on
  // its handler (a listing's next page) is not counted against its reader. A few hundred bytes a
  // second over half a minute, as common servers ask of a client: TCP on a link of 8 kbit/s, its
  // queue full, delivers about half of it between its timeouts. 0: none.
  size_t min_answer_bytes_per_s = 256;
  int64_t answer_rate_window_ms = 30000;
  // The same of a request's body: min_body_bytes_per_s over body_rate_window_ms of the time the
  // listener's reads waited for it (not the time its sink took), from its headers on; one that
  // falls behind is cut, unless it shares its source's link with other bodies: while they move
  // the floor together, each is held to its part of it (the floor over their number, an eighth of
  // it at least). 0: none.
  size_t min_body_bytes_per_s = 256;
  int64_t body_rate_window_ms = 30000;
  // A connection reading a body or writing an answer (or a stream's message) whose peer moved no
  // byte for this long while the listener waited for it is stalled: a newcomer may close it to
  // make room, the one stalled longest first (a slow link's peer, which moves a segment every
  // second or so, comes after those that stopped).
  int64_t stall_limit_ms = 1000;
  // An upgraded stream whose peer sent nothing (no message, no pong) for the ping interval is
  // pinged (WebSocket::KeepAlive); after the idle limit it is shut down, its place and thread
  // freed. A subscriber that pings on its own more often than the interval is never pinged.
  int64_t stream_ping_interval_ms = 30000;
  int64_t stream_idle_limit_ms = 60000;
  // The largest message a stream's peer may send; a longer one is refused at its frame header,
  // before its payload is held.
  size_t max_stream_message_bytes = 4096;
  // The largest request body, and the bodies of all connections together from the time their
  // headers are read until their handlers return, and of them those of one owner (BodyTerms): a
  // request past the owner's share is answered 503 before its body is read. Past the whole
  // budget, a newcomer holding less than its fair share takes room from bodies still being read,
  // the slowest of the holder furthest past its share first (PlanRoom: between sources, then
  // between the owners of one source); one past its share is answered 503 until there is room.
  size_t max_body_bytes = 5 * 1024 * 1024;
  size_t max_inflight_body_bytes = 256 * 1024 * 1024;
  size_t max_owner_body_bytes = 64 * 1024 * 1024;
};

// Start's error when another socket listens on the address already: a relay killed a moment ago
// keeps its listeners until the system has taken back its memory.
inline const base::ErrorKind kErrAddressInUse{"relay: address already in use"};

struct TlsFiles {
  std::string cert;  // PEM chain
  std::string key;   // PEM private key
};

class HttpServer {
 public:
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (port 0 picks one) and starts accepting; tls files set: https and wss. An
  // invalid trusted proxy is an error.
  static base::Result<std::unique_ptr<HttpServer>> Start(std::string_view host, uint16_t port,
                                                         ServerHandlers handlers,
                                                         const TlsFiles* tls = nullptr);
  uint16_t port() const;
  // Connections whose serving thread has not finished.
  size_t ActiveConnections() const;
  // Of them, the ones waiting for a request, and the ones writing an answer.
  size_t WaitingConnections() const;
  size_t AnsweringConnections() const;
  // Of them, the ones a newcomer may close to make room now (see max_connections).
  size_t ClosableConnections() const;
  // Body bytes reserved by requests being read or handled now (of a streamed body, its buffer).
  size_t InflightBodyBytes() const;
  // Stops accepting, ends every connection and waits for their threads. Idempotent.
  void Stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::relay
