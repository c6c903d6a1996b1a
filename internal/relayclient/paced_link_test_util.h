// Test support: a slow link in front of a local server. PacedProxy is a TCP proxy on 127.0.0.1
// that passes every connection on to the server's port and carries at most bytes_per_s in each
// direction; ThroughProxies sends a client's requests for those ports through their proxies, so
// that the client still addresses the server's own origin (and storage URLs) while its bytes take
// the slow link. The kernel's buffers on either side of the proxy still take a burst at once: what
// is paced is what the proxy passes on, so a request's body is seen leaving at once and its answer
// comes once the paced bytes have reached the server.
//
//   PacedProxy proxy(server_port, 64 * 1024);
//   cfg.http = std::make_shared<ThroughProxies>(NewCurlTransport(), std::vector{&proxy});
//
// Thread safety: a proxy runs its own threads; its methods may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "internal/relayclient/transport.h"
#include "platform/tcp.h"

namespace zuvi::relayclient::testing {

class PacedProxy {
 public:
  PacedProxy(uint16_t target_port, int64_t bytes_per_s)
      : target_port_(target_port), bytes_per_s_(bytes_per_s) {
    auto l = platform::TcpListener::Listen("127.0.0.1", 0);
    if (!l) return;
    listener_ = std::move(*l);
    accept_ = std::thread([this] { AcceptAll(); });
  }
  ~PacedProxy() {
    cancel_();
    listener_.Close();
    if (accept_.joinable()) accept_.join();
    std::list<Link> links;
    {
      std::lock_guard lock(mu_);
      links.swap(links_);
    }
    for (Link& l : links) {
      l.client->Shutdown();
      l.server->Shutdown();
      for (std::thread& t : l.pumps) t.join();
    }
  }
  PacedProxy(const PacedProxy&) = delete;
  PacedProxy& operator=(const PacedProxy&) = delete;

  bool ok() const { return listener_.port() != 0; }
  uint16_t port() const { return listener_.port(); }
  uint16_t target_port() const { return target_port_; }
  // Bytes passed on towards the server and back towards the client so far.
  int64_t carried_up() const { return up_.load(); }
  int64_t carried_down() const { return down_.load(); }

 private:
  struct Link {
    std::shared_ptr<platform::TcpConn> client;
    std::shared_ptr<platform::TcpConn> server;
    std::vector<std::thread> pumps;
  };

  void AcceptAll() {
    for (;;) {
      auto conn = listener_.Accept(ctx_);
      if (!conn) return;
      auto server = platform::DialTcp(ctx_, "", "127.0.0.1", target_port_, 0);
      if (!server) continue;
      auto c = std::make_shared<platform::TcpConn>(std::move(*conn));
      auto s = std::make_shared<platform::TcpConn>(std::move(*server));
      std::lock_guard lock(mu_);
      Link& l = links_.emplace_back(Link{c, s, {}});
      l.pumps.emplace_back([this, c, s] { Pump(*c, *s, up_); });
      l.pumps.emplace_back([this, c, s] { Pump(*s, *c, down_); });
    }
  }

  // Passes from's bytes on to to, no faster than the link's rate since the pump began.
  void Pump(platform::TcpConn& from, platform::TcpConn& to, std::atomic<int64_t>& carried) {
    const size_t piece = static_cast<size_t>(std::max<int64_t>(1024, bytes_per_s_ / 20));
    std::vector<uint8_t> buf(piece);
    const auto began = std::chrono::steady_clock::now();
    int64_t moved = 0;
    for (;;) {
      auto n = from.Read(ctx_, buf);
      if (!n) break;
      if (!to.Write(ctx_, std::span<const uint8_t>(buf.data(), *n))) break;
      moved += static_cast<int64_t>(*n);
      carried += static_cast<int64_t>(*n);
      // The link's own pace: the next piece leaves once these bytes would have passed.
      std::this_thread::sleep_until(began +
                                    std::chrono::microseconds(moved * 1'000'000 / bytes_per_s_));
    }
    to.CloseWrite();
  }

  const uint16_t target_port_;
  const int64_t bytes_per_s_;
  platform::TcpListener listener_;
  std::pair<base::Context, base::CancelFunc> cancellable_ =
      base::WithCancel(base::Context::Background());
  const base::Context& ctx_ = cancellable_.first;
  base::CancelFunc& cancel_ = cancellable_.second;
  std::thread accept_;
  std::atomic<int64_t> up_{0};
  std::atomic<int64_t> down_{0};
  std::mutex mu_;
  std::list<Link> links_;  // GUARDED_BY(mu_)
};

// Passes requests on to next; those for a proxied port of 127.0.0.1 go to its proxy instead.
class ThroughProxies final : public Transport {
 public:
  ThroughProxies(std::shared_ptr<Transport> next, std::vector<const PacedProxy*> proxies)
      : next_(std::move(next)), proxies_(std::move(proxies)) {}

  base::Result<HttpResponse> RoundTrip(const base::Context& ctx, const HttpRequest& req) override {
    HttpRequest routed = req;
    for (const PacedProxy* p : proxies_) {
      const std::string from = "://127.0.0.1:" + std::to_string(p->target_port());
      const size_t at = routed.url.find(from);
      if (at == std::string::npos) continue;
      const size_t end = at + from.size();
      if (end < routed.url.size() && routed.url[end] != '/') continue;
      routed.url.replace(at, from.size(), "://127.0.0.1:" + std::to_string(p->port()));
      if (routed.pins) routed.pins->port = p->port();
      break;
    }
    return next_->RoundTrip(ctx, routed);
  }

 private:
  std::shared_ptr<Transport> next_;
  std::vector<const PacedProxy*> proxies_;
};

}  // namespace zuvi::relayclient::testing
