// Test helper: a tiny HTTP/1.1 server on 127.0.0.1 with an ephemeral port, one connection at a
// time, each answered and closed. A route may hold its answer until the server stops, to
// exercise time limits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, 16);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Loop(); });
  }
  ~TestHTTPServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    char c = 1;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
  }

  void Route(const std::string& path, Response r) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(r);
  }
  int port() const { return port_; }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_.load(); }

 private:
  void Loop() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Serve(c);
      close(c);
    }
  }

  void Serve(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      pollfd p[2] = {{c, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(p, 2, -1) <= 0 || p[1].revents) return;
      ssize_t n = read(c, buf, sizeof(buf));
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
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
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = write(c, out.data() + off, out.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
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
  bool Allowed(const sockaddr* addr, socklen_t len) const override {
    if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in)) &&
        ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr) == INADDR_LOOPBACK) {
      return true;
    }
    return DefaultAddressPolicy().Allowed(addr, len);
  }
};

}  // namespace zuvi::builtinpreview::testing
