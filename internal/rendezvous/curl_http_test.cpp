// The libcurl client's connections: a kept client reuses one connection per host, one request at
// a time, and closes it when it has been idle for the idle time; a plain client never keeps one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "internal/rendezvous/http.h"
#include "platform/tcp.h"

namespace zuvi::rendezvous {
namespace {

// An HTTP/1.1 server on 127.0.0.1 port 0 that keeps each connection for as many requests as the
// client sends, answers "ok", and counts connections opened, closed and open at once.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    auto listener = platform::TcpListener::Listen("127.0.0.1", 0);
    EXPECT_TRUE(listener) << listener.error().message();
    if (listener) listener_ = std::move(*listener);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~KeepAliveServer() {
    listener_.Close();
    accept_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      for (platform::TcpConn* c : open_) c->Shutdown();
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
  }

  uint16_t port() const { return listener_.port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string url() const { return "http://" + host() + "/batch/"; }

  int opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // The request lines seen so far ("POST /batch/ HTTP/1.1").
  std::vector<std::string> request_lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  int most_at_once() {
    std::lock_guard lock(mu_);
    return most_;
  }
  // Waits (bounded) until n connections were closed by the client.
  bool WaitClosed(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_ >= n; });
  }
  int closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  void AcceptLoop() {
    while (true) {
      auto accepted = listener_.Accept(ctx_);
      if (!accepted) return;
      auto c = std::make_unique<platform::TcpConn>(std::move(*accepted));
      std::lock_guard lock(mu_);
      ++opened_;
      open_.push_back(c.get());
      most_ = std::max(most_, static_cast<int>(open_.size()));
      conns_.emplace_back([this, conn = std::move(c)] { Serve(*conn); });
    }
  }

  void Serve(platform::TcpConn& c) {
    std::string data;
    uint8_t buf[4096];
    while (true) {
      size_t end;
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        const auto n = c.Read(ctx_, buf);
        if (!n) return Closed(c);
        data.append(reinterpret_cast<const char*>(buf), *n);
      }
      size_t length = 0;
      const size_t at = data.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
      while (data.size() < end + 4 + length) {
        const auto n = c.Read(ctx_, buf);
        if (!n) return Closed(c);
        data.append(reinterpret_cast<const char*>(buf), *n);
      }
      {
        std::lock_guard lock(mu_);
        lines_.push_back(data.substr(0, data.find("\r\n")));
      }
      data.erase(0, end + 4 + length);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      if (!c.Write(ctx_, base::AsBytes(reply))) return Closed(c);
    }
  }

  void Closed(platform::TcpConn& c) {
    std::lock_guard lock(mu_);
    std::erase(open_, &c);
    c = platform::TcpConn();  // closes it
    ++closed_;
    cv_.notify_all();
  }

  platform::TcpListener listener_;
  const base::Context ctx_ = base::Context::Background();
  std::thread accept_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> conns_;
  std::vector<platform::TcpConn*> open_;  // owned by their Serve threads
  std::vector<std::string> lines_;
  int opened_ = 0, closed_ = 0, most_ = 0;
};

base::Result<HttpResponse> PostTo(HttpClient& http, const std::string& url) {
  return http.Post(base::Context::Background(), url, "application/json", "{}", 64);
}

// SO_KEEPALIVE and TCP_KEEPIDLE of this process's socket connected to port (the client's end of
// a connection to a local server), or nullopt without one.
std::optional<std::pair<int, int>> ClientKeepAlive(uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    std::optional<platform::TcpSocketFacts> facts = platform::InspectTcpSocket(fd);
    if (!facts || facts->remote_address != "127.0.0.1" || facts->remote_port != port) continue;
    return std::pair(facts->keep_alive ? 1 : 0, facts->keep_idle_seconds);
  }
  return std::nullopt;
}

TEST(CurlHttpTest, AKeptConnectionProbesWithTcpKeepAlive) {
  KeepAliveServer server;
  base::ManualClock clock;
  auto http = NewKeptCurlHttpClient(5'000, 3'000, 30'000, clock);
  ASSERT_TRUE(PostTo(*http, server.url()));
  EXPECT_EQ(ClientKeepAlive(server.port()), std::optional(std::pair(1, 30)));
}

TEST(CurlHttpTest, AKeptClientReusesOneConnectionAndClosesItWhenIdle) {
  KeepAliveServer server;
  base::ManualClock clock;
  auto http = NewKeptCurlHttpClient(5'000, 3'000, 30'000, clock);
  for (int i = 0; i < 3; ++i) {
    auto r = PostTo(*http, server.url());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "ok");
  }
  EXPECT_EQ(server.opened(), 1);
  // Still within the idle time after the last request: the connection stays.
  clock.Advance(29'999);
  EXPECT_EQ(server.closed(), 0);
  clock.Advance(1);
  EXPECT_TRUE(server.WaitClosed(1));
  // The next request opens a new connection, which CloseIdleConnections closes at once.
  ASSERT_TRUE(PostTo(*http, server.url()));
  EXPECT_EQ(server.opened(), 2);
  http->CloseIdleConnections();
  EXPECT_TRUE(server.WaitClosed(2));
  EXPECT_EQ(clock.PendingTimers(), 0u);  // nothing is left to close
}

TEST(CurlHttpTest, AKeptClientRunsOneRequestAtATime) {
  KeepAliveServer server;
  base::ManualClock clock;
  auto http = NewKeptCurlHttpClient(5'000, 3'000, 30'000, clock);
  std::vector<std::thread> senders;
  std::mutex mu;
  int ok = 0;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        if (PostTo(*http, server.url())) {
          std::lock_guard lock(mu);
          ++ok;
        }
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(ok, 20);
  EXPECT_EQ(server.opened(), 1);
  EXPECT_EQ(server.most_at_once(), 1);
}

TEST(CurlHttpTest, APlainClientClosesEachConnection) {
  KeepAliveServer server;
  auto http = NewCurlHttpClient(5'000, 3'000);
  ASSERT_TRUE(PostTo(*http, server.url()));
  ASSERT_TRUE(PostTo(*http, server.url()));
  EXPECT_EQ(server.opened(), 2);
  EXPECT_TRUE(server.WaitClosed(2));
}

// Sets (or, with nullptr, removes) an environment variable for the rest of one test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(CurlHttpTest, TheProxyComesFromTheEnvironment) {
  KeepAliveServer proxy;
  KeepAliveServer direct;
  const std::string proxy_url = "http://" + proxy.host();
  EnvVar lower("http_proxy", proxy_url.c_str());
  EnvVar upper("HTTP_PROXY", nullptr);
  EnvVar all("ALL_PROXY", nullptr), all_lower("all_proxy", nullptr);
  struct Case {
    const char* no_proxy;  // the hosts that bypass the proxy
    bool proxied;
  } cases[] = {{nullptr, true}, {"127.0.0.1", false}, {"example.org", true}};
  for (const Case& k : cases) {
    EnvVar no("no_proxy", k.no_proxy), no_upper("NO_PROXY", nullptr);
    for (auto make : {+[] { return NewCurlHttpClient(5'000, 3'000); },
                      +[] { return NewKeptCurlHttpClient(5'000, 3'000, 30'000); }}) {
      auto http = make();
      const size_t before = proxy.request_lines().size() + direct.request_lines().size();
      ASSERT_TRUE(PostTo(*http, direct.url())) << (k.no_proxy ? k.no_proxy : "-");
      auto via = proxy.request_lines();
      auto straight = direct.request_lines();
      ASSERT_EQ(via.size() + straight.size(), before + 1);
      if (k.proxied) {
        // A proxy is asked for the whole URL.
        EXPECT_EQ(via.back(), "POST http://" + direct.host() + "/batch/ HTTP/1.1");
      } else {
        ASSERT_FALSE(straight.empty());
        EXPECT_EQ(straight.back(), "POST /batch/ HTTP/1.1");
      }
    }
  }
}

}  // namespace
}  // namespace zuvi::rendezvous
