// Test helper: a tiny HTTP/1.1 server on 127.0.0.1 with an ephemeral port, one connection at a
// time, each answered and closed. A route may hold its answer until the server stops, to
// exercise time limits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/io.h"
#include "internal/plugins/builtinpreview/address_policy.h"
#include "platform/ip_address.h"
#include "platform/tcp.h"

namespace zuvi::builtinpreview::testing {

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body{};
  std::string location{};  // for redirects
  bool hang = false;       // never answer until the server stops
};

class TestHTTPServer {
 public:
  TestHTTPServer() {
    auto listener = platform::TcpListener::Listen("127.0.0.1", 0);
    if (listener) listener_ = std::move(*listener);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TestHTTPServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    stop_.second();
    thread_.join();
    listener_.Close();
  }

  void Route(const std::string& path, Response r) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(r);
  }
  int port() const { return listener_.port(); }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  int requests() const { return requests_.load(); }

 private:
  void Loop() {
    for (;;) {
      auto c = listener_.Accept(ctx_);
      if (!c) return;
      Serve(*c);
    }
  }

  void Serve(platform::TcpConn& c) {
    std::string req;
    uint8_t buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      auto n = c.Read(ctx_, buf);
      if (!n) return;
      req.append(reinterpret_cast<const char*>(buf), *n);
    }
    ++requests_;
    size_t sp1 = req.find(' ');
    size_t sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Response r;
    {
      std::unique_lock<std::mutex> lock(mu_);
      auto it = routes_.find(path);
      if (it == routes_.end()) {
        r.status = 404;
        r.body = "missing";
      } else {
        r = it->second;
      }
      if (r.hang) {
        cv_.wait(lock, [this] { return stopping_; });
        return;
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n";
    out += "Content-Type: " + r.content_type + "\r\n";
    if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += r.body;
    (void)c.Write(ctx_, base::AsBytes(out));
  }

  platform::TcpListener listener_;
  // Ended by the destructor: wakes the accept and any read in progress.
  std::pair<base::Context, base::CancelFunc> stop_ = base::WithCancel(base::Context::Background());
  const base::Context& ctx_ = stop_.first;
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Response> routes_;
  std::thread thread_;
};

// Admits 127.0.0.1 (the test server) and otherwise applies the default policy.
class LoopbackTestPolicy final : public AddressPolicy {
 public:
  bool Allowed(const platform::IpAddress& addr) const override {
    return addr == *platform::ParseIPv4("127.0.0.1") || DefaultAddressPolicy().Allowed(addr);
  }
};

}  // namespace zuvi::builtinpreview::testing
