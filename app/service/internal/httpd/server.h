// An HTTP/1.1 server on a Unix-domain stream socket, serving a Router.
//
// Each connection has a thread of its own that reads a request, runs its handler and writes the
// reply, then waits for the next request (keep-alive) until the peer closes, the connection is
// idle for longer than idle_timeout_ms, a request is malformed or over a limit (answered with its
// 4xx error, then closed), or the server stops. A stream reply closes its connection when done.
//
// Thread safety: Start, Stop and the accessors may be called from any thread; Stop waits for
// every connection thread, so handlers must end when their context ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/service/internal/httpd/router.h"
#include "base/error.h"

namespace zuvi::httpd {

struct Limits {
  size_t max_header_bytes = 16 * 1024;       // request line and headers together
  size_t max_body_bytes = 64 * 1024 * 1024;  // a request body
  int64_t idle_timeout_ms = 120'000;         // waiting for (the rest of) a request
  int64_t write_timeout_ms = 30'000;         // one write to a peer that does not read
  size_t max_connections = 512;              // further connections are closed at once
};

class Server {
 public:
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds socket_path (which must not exist: the caller removes a stale one under its own lock),
  // sets it to mode 0600 and starts accepting. router must outlive the server.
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
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::httpd
