// An HTTP/1.1 server on a Unix-domain stream socket, serving a Router.
//
// Each connection has a thread of its own that reads a request, runs its handler and writes the
// reply, then waits for the next request (keep-alive) until the peer closes, the connection is
// idle for longer than idle_timeout_ms, a request is malformed or over a limit (answered with its
// 4xx error, then closed), room is needed for a newer connection while this one waits for a
// request, or the server stops. A stream reply closes its connection when done.
//
// While a handler (not a stream's) runs, the connection is watched for its client going away: a
// client that closes the connection (one that has given up waiting) ends the handler's context,
// with kErrClientGone as its cause, and the reply is dropped with the connection. Bytes of a next
// request arriving meanwhile are no hang-up; that request is served after this one. A stream
// handler watches for itself (Stream::WaitPeerClosed, Stream::PeerClosed).
//
// Thread safety: Start, Stop and the accessors may be called from any thread; Stop waits for
// every connection thread, so handlers must end when their context ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "internal/httprouter/router.h"

namespace zuvi::httpd {

// The cause a handler's context ends with when its client closes the connection.
inline const base::ErrorKind kErrClientGone{"httpd: the client closed the connection"};

struct Limits {
  size_t max_header_bytes = 16 * 1024;       // request line and headers together
  size_t max_body_bytes = 64 * 1024 * 1024;  // a request body of a Body::kContent route
  size_t max_record_body_bytes = 1 << 20;    // of any other route (and at most max_body_bytes)
  // The bodies of all connections together, from the time their headers are read until their
  // replies are written; a request past it is answered 503 at once, before its body is read.
  size_t max_inflight_body_bytes = 256 * 1024 * 1024;
  int64_t idle_timeout_ms = 120'000;  // waiting for (the rest of) a request
  int64_t write_timeout_ms = 30'000;  // one write to a peer that does not read
  // Connections waiting for a request beyond max_idle_connections are closed oldest first as new
  // ones arrive, so that new clients always find room; once max_connections are open and none is
  // idle, a new connection is closed at once.
  size_t max_connections = 512;
  size_t max_idle_connections = 384;
};

class Server {
 public:
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds socket_path (which must not exist: the caller removes a stale one under its own lock),
  // sets it to mode 0600 and starts accepting. router must outlive the server. A path longer than
  // a socket address holds is refused with the path and the limit named.
  static base::Result<std::unique_ptr<Server>> Start(const std::string& socket_path,
                                                     const Router& router, Limits limits = {});

  // Stops accepting, ends every connection (handlers see their context end), waits for the
  // connection threads and removes the socket file. Idempotent.
  void Stop();

  // Connections open now.
  size_t connections() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  // Start without its guards: may throw.
  static base::Result<std::unique_ptr<Server>> StartListening(const std::string& socket_path,
                                                              const Router& router, Limits limits);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::httpd
