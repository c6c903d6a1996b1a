// A scripted HTTPS/1.1 server on 127.0.0.1 port 0 for the update tests: a certificate issued at
// start by a throw-away test authority (whose PEM file the client trusts), every request recorded,
// and replies that can be cut short, stall, redirect or ignore ranges as the handler decides. The
// same server speaks plain HTTP when asked, for the loopback rules of http URLs.
//
// Thread safety: the handler runs on the server's connection threads; the accessors may be called
// from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "platform/tcp.h"

namespace zuvi::desktopupdate::testing {

struct HttpsRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const;
};

struct HttpsReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
  int64_t content_length = -1;  // announced length; -1: the body's size
  int64_t cut_after = -1;       // close after this many body bytes
  bool stall = false;           // after what was sent, send nothing more until the client leaves
};

inline HttpsReply Reply(int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpsReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class HttpsServer {
 public:
  using Handler = std::function<HttpsReply(const HttpsRequest&)>;

  // dir: where the authority's PEM file is written (in plain mode too).
  HttpsServer(const std::string& dir, Handler handler, bool plain_http = false);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool ok() const { return ok_; }
  // "https://127.0.0.1:<port>" ("http://" in plain mode).
  std::string origin() const;
  const std::string& ca_file() const { return ca_file_; }
  std::vector<HttpsRequest> requests() const;
  void set_handler(Handler handler);
  void Stop();

 private:
  void AcceptLoop();
  void Serve(platform::TcpConn conn);

  bool ok_ = false;
  bool plain_ = false;
  std::string ca_file_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*
  platform::TcpListener listener_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<HttpsRequest> requests_;
  std::vector<std::thread> conns_;
  std::thread accept_;
  bool stopped_ = false;
};

}  // namespace zuvi::desktopupdate::testing
