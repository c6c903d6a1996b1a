// A small HTTP/1.1 server on 127.0.0.1 and a port the system chooses: the sign-in callback
// listener, and the base of the test stand-in of the cloud service.
//
// Requests are read with a time limit (headers and body together) and answered by the handler
// on the server's own thread, one at a time; the handler must not block for long.
//
// Thread safety: Start and Shutdown from one owning thread; the handler runs on the server's
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "internal/cloudauth/http_client.h"

namespace zuvi::cloudauth {

struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  HttpHeaders headers;
  std::string body;

  std::string Header(std::string_view name) const;
  // The target's path and query (without "?").
  std::string_view Path() const;
  std::string_view Query() const;
};

struct ServerResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
};

using ServerHandler = std::function<ServerResponse(const ServerRequest&)>;

class LoopbackServer {
 public:
  ~LoopbackServer();  // Shutdown(0) when still running
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens on 127.0.0.1:0 and serves handler until Shutdown.
  static base::Result<std::unique_ptr<LoopbackServer>> Start(ServerHandler handler,
                                                             int64_t read_limit_ms = 10'000);

  // "127.0.0.1:<port>".
  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }

  // Stops accepting, lets open requests finish for up to grace_ms, then closes everything.
  void Shutdown(int64_t grace_ms);

 private:
  struct Impl;
  explicit LoopbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string address_;
  uint16_t port_ = 0;
};

}  // namespace zuvi::cloudauth
