#include <utility>

#include "app/relay/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>

namespace zuvi::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr size_t kMaxBody = 5 * 1024 * 1024;

http::response<http::string_body> ToBeast(const httpd::Response& r, unsigned version,
                                          bool keep_alive) {
  http::response<http::string_body> out{static_cast<http::status>(r.status), version};
  if (!r.content_type.empty()) out.set(http::field::content_type, r.content_type);
  for (const httpd::Header& h : r.headers) out.insert(h.name, h.value);
  out.body() = r.body;
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

template <typename Next>
class BeastWebSocket final : public WebSocket {
 public:
  BeastWebSocket(websocket::stream<Next&>& ws, tcp::socket& sock) : ws_(ws), sock_(sock) {}
  base::Status WriteText(std::string_view text) override {
    std::lock_guard lock(write_mu_);
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text.data(), text.size()), ec);
    if (ec) return base::Err("websocket: " + ec.message());
    return {};
  }
  base::Result<std::string> Read() override {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    // The peer's close frame, even when answering it failed because the peer already left.
    if (ec && ws_.reason().code != 0) peer_close_code_ = ws_.reason().code;
    if (ec) return base::Err("websocket: " + ec.message());
    return beast::buffers_to_string(buf.data());
  }
  // The close frame is written directly: Beast's close waits for the peer's answer, reading the
  // stream that the subscriber's reader thread reads.
  void Close(uint16_t code) override {
    std::lock_guard lock(write_mu_);
    const uint8_t frame[4] = {0x88, 0x02, static_cast<uint8_t>(code >> 8),
                              static_cast<uint8_t>(code)};
    beast::error_code ec;
    asio::write(ws_.next_layer(), asio::buffer(frame, sizeof frame), ec);
    sock_.shutdown(tcp::socket::shutdown_send, ec);
  }
  uint16_t peer_close_code() const override { return peer_close_code_; }
  void Abort() override {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
  }

 private:
  websocket::stream<Next&>& ws_;
  tcp::socket& sock_;
  std::mutex write_mu_;
  std::atomic<uint16_t> peer_close_code_{0};
};

}  // namespace

struct HttpServer::Impl {
  ServerHandlers handlers;
  std::unique_ptr<asio::ssl::context> tls;  // set for https
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread accept_thread;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;

  std::mutex mu;
  bool stopped = false;
  struct Conn {
    explicit Conn(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
    std::thread thread;
    bool done = false;                         // GUARDED_BY(mu)
    std::atomic<int64_t> read_deadline_ns{0};  // 0: not reading a request
  };
  std::list<Conn> conns;
  asio::steady_timer sweep_timer{io};

  static int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void StartReading(Conn& c) {
    c.read_deadline_ns = SteadyNanos() + handlers.request_read_limit_ms * 1000000;
  }

  // Shuts down every connection whose request read is past its limit, then again in a while.
  void Sweep() {
    const int64_t tick_ms = std::clamp<int64_t>(handlers.request_read_limit_ms / 4, 1, 1000);
    sweep_timer.expires_after(std::chrono::milliseconds(tick_ms));
    sweep_timer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      {
        std::lock_guard lock(mu);
        if (stopped) return;
        const int64_t now = SteadyNanos();
        for (auto& c : conns) {
          const int64_t deadline = c.read_deadline_ns.load();
          if (!c.done && deadline != 0 && now > deadline) {
            beast::error_code ignored;  // the descriptor's own shutdown, as Stop does
            c.sock.shutdown(tcp::socket::shutdown_both, ignored);
          }
        }
      }
      Sweep();
    });
  }

  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      std::lock_guard lock(mu);
      if (stopped) return;
      Reap();
      if (conns.size() >= handlers.max_connections) {
        s.close(ec);
        Accept();
        return;
      }
      conns.emplace_back(std::move(s));
      Conn* c = &conns.back();
      StartReading(*c);
      c->thread = std::thread([this, c] {
        Serve(*c);
        // Closed here, not when reaped: the peer sees the end of a connection that is over.
        std::lock_guard l(mu);
        beast::error_code e;
        c->sock.shutdown(tcp::socket::shutdown_both, e);
        c->sock.close(e);
        c->done = true;
      });
      Accept();
    });
  }

  // REQUIRES: mu held.
  void Reap() {
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->done) {
        it->thread.join();
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Serve(Conn& c) {
    if (!tls) {
      c.read_deadline_ns = 0;
      ServeOn(c, c.sock);
      return;
    }
    asio::ssl::stream<tcp::socket&> stream(c.sock, *tls);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    c.read_deadline_ns = 0;
    if (ec) return;
    ServeOn(c, stream);
  }

  template <typename Stream>
  void ServeOn(Conn& c, Stream& stream) {
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxBody);
      beast::error_code ec;
      StartReading(c);
      http::read(stream, buf, parser, ec);
      c.read_deadline_ns = 0;
      if (ec == http::error::body_limit) {
        httpd::Response r = httpd::ErrorResponse(413, "request body too large");
        http::write(stream, ToBeast(r, 11, false), ec);
        return;
      }
      if (ec) return;
      auto msg = parser.release();
      httpd::Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (const auto& f : msg) {
        req.headers.push_back(httpd::Header{std::string(f.name_string()), std::string(f.value())});
      }
      req.body = std::move(msg.body());
      const bool keep_alive = msg.keep_alive();
      if (!httpd::ParseTarget(req.target, req)) {
        http::write(stream,
                    ToBeast(httpd::ErrorResponse(400, "invalid target"), msg.version(), false), ec);
        return;
      }
      if (websocket::is_upgrade(msg) && handlers.upgrade) {
        StreamDecision d = handlers.upgrade(ctx, req);
        if (d.status != 0 || !d.run) {
          http::write(stream, ToBeast(d.refusal, msg.version(), false), ec);
          return;
        }
        websocket::stream<Stream&> ws(stream);
        ws.read_message_max(1 << 20);
        ws.set_option(websocket::stream_base::decorator([&](websocket::response_type& res) {
          for (const httpd::Header& h : d.headers) res.insert(h.name, h.value);
        }));
        ws.accept(msg, ec);
        if (ec) return;
        BeastWebSocket<Stream> socket(ws, c.sock);
        d.run(socket);
        return;
      }
      httpd::Response resp = handlers.http(ctx, req);
      http::write(stream, ToBeast(resp, msg.version(), keep_alive), ec);
      if (ec || !keep_alive) return;
    }
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

base::Result<std::unique_ptr<HttpServer>> HttpServer::Start(std::string_view host, uint16_t port,
                                                            ServerHandlers handlers,
                                                            const TlsFiles* tls) {
  auto impl = std::make_unique<Impl>();
  if (tls != nullptr) {
    impl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    beast::error_code ec;
    impl->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                               asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                               asio::ssl::context::no_tlsv1_1,
                           ec);
    if (!ec) impl->tls->use_certificate_chain_file(tls->cert, ec);
    if (!ec) impl->tls->use_private_key_file(tls->key, asio::ssl::context::pem, ec);
    if (ec) return base::Err("relay: cannot load the TLS certificate or key: " + ec.message());
  }
  impl->handlers = std::move(handlers);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  impl->ctx = ctx;
  impl->cancel = std::move(cancel);
  beast::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return base::Err("relay: invalid listen address " + std::string(host));
  const tcp::endpoint ep(addr, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Err("relay: cannot listen on " + std::string(host) + ": " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  raw->Accept();
  raw->Sweep();
  raw->accept_thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->port; }

size_t HttpServer::ActiveConnections() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<size_t>(std::count_if(impl_->conns.begin(), impl_->conns.end(),
                                           [](const Impl::Conn& c) { return !c.done; }));
}

void HttpServer::Stop() {
  if (!impl_) return;
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopped) return;
    s.stopped = true;
  }
  s.cancel();
  asio::post(s.io, [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
    s.sweep_timer.cancel();
  });
  if (s.accept_thread.joinable()) s.accept_thread.join();
  std::list<Impl::Conn> conns;
  {
    std::lock_guard lock(s.mu);
    for (auto& c : s.conns) {
      if (c.done) continue;
      beast::error_code ec;
      c.sock.shutdown(tcp::socket::shutdown_both, ec);
    }
    conns.splice(conns.end(), s.conns);
  }
  for (auto& c : conns) {
    if (c.thread.joinable()) c.thread.join();
  }
}

}  // namespace zuvi::relay
