// HttpServer's face: starting and stopping a listener, and the counts its owner and tests read.
// What it does with its connections is in the listener's files (listener.h).
#include "internal/relayserver/http_server.h"

#include <algorithm>
#include <utility>

#include "internal/relayserver/listener.h"
#include "internal/relayserver/tls_server.h"
#include "platform/tcp.h"

namespace zuvi::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

base::Result<std::unique_ptr<HttpServer>> HttpServer::Start(std::string_view host, uint16_t port,
                                                            ServerHandlers handlers,
                                                            const TlsFiles* tls) {
  auto impl = std::make_unique<Impl>();
  if (tls != nullptr) {
    ZUVI_ASSIGN_OR_RETURN(impl->tls, TlsServerContext(*tls));
  }
  impl->handlers = std::move(handlers);
  ZUVI_ASSIGN_OR_RETURN(impl->proxies, TrustedProxies::Parse(impl->handlers.trusted_proxies));
  impl->budget = std::make_unique<BodyBudget>(BodyBudget::Limits{
      .total = impl->handlers.max_inflight_body_bytes,
      .per_owner = impl->handlers.max_owner_body_bytes,
  });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  impl->ctx = ctx;
  impl->cancel = std::move(cancel);
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return base::Err("relay: invalid listen address " + std::string(host));
  const tcp::endpoint ep(addr, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::string text =
        "relay: cannot listen on " + platform::JoinHostPort(host, port) + ": " + ec.message();
    if (ec == asio::error::address_in_use) return base::Err(base::Error(kErrAddressInUse, text));
    return base::Err(std::move(text));
  }
  impl->port = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  raw->Accept();
  raw->Sweep();
  raw->accept_thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->port; }

size_t HttpServer::InflightBodyBytes() const { return impl_->budget->held(); }

namespace {

size_t CountIn(const std::list<Conn>& conns, State state) {
  return static_cast<size_t>(std::count_if(conns.begin(), conns.end(), [&](const Conn& c) {
    return !c.done && c.activity.state.load() == state;
  }));
}

}  // namespace

size_t HttpServer::WaitingConnections() const {
  std::lock_guard lock(impl_->mu);
  return CountIn(impl_->conns, kWaiting);
}

size_t HttpServer::AnsweringConnections() const {
  std::lock_guard lock(impl_->mu);
  return CountIn(impl_->conns, kAnswering);
}

size_t HttpServer::ClosableConnections() const {
  std::lock_guard lock(impl_->mu);
  const int64_t now = SteadyNanos();
  return static_cast<size_t>(std::count_if(
      impl_->conns.begin(), impl_->conns.end(),
      [&](const Conn& c) { return !c.done && impl_->ClosableAt(c, now).has_value(); }));
}

size_t HttpServer::ActiveConnections() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<size_t>(std::count_if(impl_->conns.begin(), impl_->conns.end(),
                                           [](const Conn& c) { return !c.done; }));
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
    boost::system::error_code ec;
    s.acceptor.close(ec);
    s.sweep_timer.cancel();
  });
  if (s.accept_thread.joinable()) s.accept_thread.join();
  std::list<Conn> conns;
  {
    std::lock_guard lock(s.mu);
    for (auto& c : s.conns) {
      if (c.done) continue;
      boost::system::error_code ec;
      c.sock.shutdown(tcp::socket::shutdown_both, ec);
    }
    conns.splice(conns.end(), s.conns);
  }
  for (auto& c : conns) {
    if (c.thread.joinable()) c.thread.join();
  }
}

}  // namespace zuvi::relay
