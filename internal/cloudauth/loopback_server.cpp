#include <utility>
// (utility before Asio: Boost 1.74 needs it in C++23 mode)
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "internal/cloudauth/loopback_server.h"

namespace zuvi::cloudauth {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr size_t kMaxRequestBodyBytes = 1 << 20;
}  // namespace

std::string ServerRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) return v;
  }
  return "";
}

std::string_view ServerRequest::Path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view ServerRequest::Query() const {
  std::string_view t = target;
  const size_t q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

struct LoopbackServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  ServerHandler handler;
  std::chrono::milliseconds read_limit{10'000};
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  int open_requests = 0;  // GUARDED_BY(mu): requests read but not yet answered
  bool stopped = false;

  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;  // closed by Shutdown
      std::make_shared<Conn>(this, std::move(socket))->Read();
      Accept();
    });
  }

  struct Conn : std::enable_shared_from_this<Conn> {
    Conn(Impl* impl, tcp::socket socket) : impl(impl), stream(std::move(socket)) {}
    Impl* impl;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::response<http::string_body> response;

    void Read() {
      parser.emplace();
      parser->body_limit(kMaxRequestBodyBytes);
      stream.expires_after(impl->read_limit);
      http::async_read(
          stream, buffer, *parser,
          [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
      if (ec) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      {
        std::lock_guard lock(impl->mu);
        ++impl->open_requests;
      }
      const auto& req = parser->get();
      ServerRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      for (const auto& field : req) {
        r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      r.body = req.body();
      ServerResponse out = impl->handler(r);
      response = {};
      response.version(11);
      response.result(static_cast<unsigned>(out.status));
      for (const auto& [k, v] : out.headers) response.insert(k, v);
      response.body() = std::move(out.body);
      response.keep_alive(req.keep_alive());
      response.prepare_payload();
      stream.expires_after(impl->read_limit);
      http::async_write(
          stream, response,
          [self = shared_from_this()](beast::error_code wec, size_t) { self->OnWritten(wec); });
    }

    void OnWritten(beast::error_code ec) {
      bool again = false;
      {
        std::lock_guard lock(impl->mu);
        --impl->open_requests;
        again = !impl->stopped;
      }
      impl->cv.notify_all();
      if (!ec && again && response.keep_alive()) {
        Read();
        return;
      }
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
  };
};

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() { Shutdown(0); }

base::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Start(ServerHandler handler,
                                                                    int64_t read_limit_ms) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->read_limit = std::chrono::milliseconds(read_limit_ms);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Err("listen on 127.0.0.1:0: " + ec.message());
  const uint16_t port = impl->acceptor.local_endpoint().port();
  impl->Accept();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  std::unique_ptr<LoopbackServer> server(new LoopbackServer(std::move(impl)));
  server->port_ = port;
  server->address_ = "127.0.0.1:" + std::to_string(port);
  return server;
}

void LoopbackServer::Shutdown(int64_t grace_ms) {
  if (!impl_ || !impl_->thread.joinable()) return;
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
  {
    std::unique_lock lock(impl->mu);
    impl->stopped = true;
    impl->cv.wait_for(lock, std::chrono::milliseconds(grace_ms),
                      [impl] { return impl->open_requests == 0; });
  }
  impl->io.stop();
  impl->thread.join();
}

}  // namespace zuvi::cloudauth
